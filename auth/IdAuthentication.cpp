#include "auth/IdAuthentication.h"

#include <mutex>
#include <vector>

#include "auth/IdCoderMIME.h"
#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "message/IdProtocolText.h"

namespace brondle {

namespace {

// One registered scheme: the object attached to its name in the registry list.
class TAuthListObject : public TObject {
 public:
  explicit TAuthListObject(TIdAuthenticationClass AClass) : AuthClass(AClass) {}
  TIdAuthenticationClass AuthClass;
};

// FEntries owns the objects and FNames points at them by name. No entry is ever removed.
class TAuthRegistry {
 public:
  TAuthRegistry() { Register("Basic", AuthenticationClassOf<TIdBasicAuthentication>()); }

  void Register(const std::string& AName, TIdAuthenticationClass AClass) {
    std::lock_guard<std::mutex> hold(FLock);
    // The lookup and the insertion below share one lock, so two threads cannot both register the
    // same name.
    if (const int index = FNames.IndexOf(AName); index >= 0) {
      const auto* earlier = static_cast<const TAuthListObject*>(FNames.Objects(index));
      EIdAlreadyRegisteredAuthenticationMethod::ThrowNew(
          std::string("This authentication method is already registered with class name ") +
          earlier->AuthClass->ClassName + ".");
    }
    // Growth of the vector moves the unique_ptrs, not the objects, so the raw pointers held by
    // FNames stay good.
    FEntries.push_back(std::make_unique<TAuthListObject>(AClass));
    FNames.AddObject(AName, FEntries.back().get());
  }

  TIdAuthenticationClass Find(const std::string& AName) const {
    std::lock_guard<std::mutex> hold(FLock);
    const int index = FNames.IndexOf(AName);
    return index < 0 ? nullptr : static_cast<const TAuthListObject*>(FNames.Objects(index))->AuthClass;
  }

 private:
  // Registration is meant for start-up, but a lock costs little and keeps a late
  // registration from racing a lookup on a download thread.
  mutable std::mutex FLock;
  TStringList FNames;
  std::vector<std::unique_ptr<TAuthListObject>> FEntries;
};

// Built on first use, so a registration from another static initialiser already finds "Basic"
// present.
TAuthRegistry& Registry() {
  static TAuthRegistry registry;
  return registry;
}

}  // namespace

void TIdAuthentication::SetChallengeLines(const TStringList& ALines) {
  if (!FChallengeLines) FChallengeLines = std::make_unique<TIdHeaderList>();
  FChallengeLines->Clear();
  for (int i = 0; i < ALines.Count(); ++i) FChallengeLines->Add(ALines[i]);
}

std::string TIdAuthentication::ChallengeFor(const std::string& AScheme) const {
  if (!FChallengeLines) return std::string();
  for (int i = 0; i < FChallengeLines->Count(); ++i) {
    const std::string& line = (*FChallengeLines)[i];
    if (line.compare(0, AScheme.size(), AScheme) == 0) return line;
  }
  return std::string();
}

TIdAuthAction TIdBasicAuthentication::DecideNextAction() {
  std::string challenge = ChallengeFor("Basic");
  TakeToken(challenge, " ");
  while (!challenge.empty()) {
    std::string param = TakeToken(challenge, ", ");
    if (const size_t eq = param.find('='); eq != std::string::npos) {
      param.replace(eq, 1, AuthValues.Separator);
    }
    AuthValues.Add(param);
  }

  const std::string realm = TrimText(AuthValues.ValueOf("realm"));
  Realm = realm.size() >= 2 ? realm.substr(1, realm.size() - 2) : std::string();

  switch (FStepIndex) {
    case 0: return UserName().empty() ? aaAskUser : aaSendRequest;
    case 1: return aaFail;
    default: return aaSendRequest;
  }
}

// User "a" with password "b" encodes "a:b" and gives "Basic YTpi".
std::string TIdBasicAuthentication::CredentialsValue() {
  return "Basic " + EncodeTextOnce<TIdEncoderMIME>(UserName() + ":" + Password());
}

void RegisterAuthScheme(const std::string& AName, TIdAuthenticationClass AClass) { Registry().Register(AName, AClass); }

TIdAuthenticationClass FindAuthScheme(const std::string& AName) { return Registry().Find(AName); }

}  // namespace brondle
