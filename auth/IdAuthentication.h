#pragma once

#include <memory>
#include <string>

#include "message/IdHeaderList.h"
#include "platform/Object.h"

namespace brondle {

class TIdAuthentication;

// What a scheme wants next after looking at a challenge.
enum TIdAuthAction {
  aaAskUser,      // credentials are missing: ask the program for them
  aaSendRequest,  // repeat the request with the credentials
  aaFail,         // give up
};

// A reference to a scheme class: its name and a way to create an object of it.
struct TIdAuthenticationClassRec {
  const char* ClassName;
  std::unique_ptr<TIdAuthentication> (*Create)();
};
using TIdAuthenticationClass = const TIdAuthenticationClassRec*;

// The class reference of scheme T (T names itself in a static ClassName).
template <class T>
TIdAuthenticationClass AuthenticationClassOf() {
  static const TIdAuthenticationClassRec rec{
      T::ClassName, []() -> std::unique_ptr<TIdAuthentication> { return std::make_unique<T>(); }};
  return &rec;
}

// Base of the authentication schemes. AuthValues holds "Username", "Password" and
// whatever parameters the scheme reads from a challenge. Credentials are secrets:
// nothing here ever writes them anywhere but into the header value.
class TIdAuthentication : public TObject {
 public:
  TIdAuthentication() = default;

  virtual TIdAuthAction DecideNextAction() = 0;
  virtual int StepCount() const { return 0; }
  virtual void SetPassword(const std::string& AValue) { AuthValues.SetValue("Password", AValue); }
  virtual void SetUserName(const std::string& AValue) { AuthValues.SetValue("Username", AValue); }
  virtual void ResetSteps() {}
  // The value of the "Authorization" (or "Proxy-Authorization") header.
  virtual std::string CredentialsValue() = 0;
  // Whether the scheme needs the connection kept between its steps.
  virtual bool KeepsConnection() const = 0;

  std::string UserName() const { return AuthValues.ValueOf("username"); }
  std::string Password() const { return AuthValues.ValueOf("password"); }
  int StepIndex() const { return FStepIndex; }

  TIdAuthAction NextAction() { return DecideNextAction(); }
  // Keeps a copy of the server's challenge values, one per line.
  void SetChallengeLines(const TStringList& ALines);
  // The first challenge line beginning with AScheme (case-sensitive); "" if none.
  std::string ChallengeFor(const std::string& AScheme) const;
  const TIdHeaderList* ChallengeLines() const { return FChallengeLines.get(); }

  TIdHeaderList AuthValues;

 protected:
  int FStepIndex = 0;

 private:
  std::unique_ptr<TIdHeaderList> FChallengeLines;
};

// Basic authentication: user name and password, Base64-encoded, in every request.
class TIdBasicAuthentication : public TIdAuthentication {
 public:
  static constexpr char ClassName[] = "TIdBasicAuthentication";

  TIdBasicAuthentication() = default;

  TIdAuthAction DecideNextAction() override;
  int StepCount() const override { return 1; }
  void ResetSteps() override { FStepIndex = 0; }
  std::string CredentialsValue() override;
  bool KeepsConnection() const override { return false; }

  // The realm of the last challenge, without its quotes.
  std::string Realm;
};

// Process-wide scheme registry; "Basic" is there from the start. Names ignore case.
// Raises EIdAlreadyRegisteredAuthenticationMethod for a name already present.
void RegisterAuthScheme(const std::string& AName, TIdAuthenticationClass AClass);
// The class registered under AName, or nullptr.
TIdAuthenticationClass FindAuthScheme(const std::string& AName);

}  // namespace brondle
