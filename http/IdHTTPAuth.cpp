// Redirect confirmation and the answers to 401 and 407 challenges.

#include <functional>

#include "auth/IdAuthentication.h"
#include "core/IdException.h"
#include "http/IdHTTP.h"
#include "message/IdHeaderList.h"
#include "platform/AsciiText.h"

namespace brondle {

namespace {

// A handler that keeps saying "handled" without supplying what the scheme asks for would
// keep the decision loop going for ever.
constexpr int kMaxAskUserRounds = 16;

std::string SchemeName(const std::string& AChallenge) { return AChallenge.substr(0, AChallenge.find(' ')); }

// The class registered for the first challenge line whose scheme name is known.
TIdAuthenticationClass FindChallengedScheme(const TIdHeaderList& AChallenges) {
  for (int i = 0; i < AChallenges.Count(); ++i) {
    if (TIdAuthenticationClass found = FindAuthScheme(SchemeName(AChallenges[i]))) return found;
  }
  return nullptr;
}

// The scheme class to answer AChallenges with: the first registered one they name, as the
// program's selection event may change it; nullptr when there is none.
TIdAuthenticationClass ChooseScheme(TObject* ASender, TIdHeaderList& AChallenges,
                                    const TIdOnSelectAuthorization& ASelect) {
  TIdAuthenticationClass schemeClass = FindChallengedScheme(AChallenges);
  if (schemeClass && ASelect) ASelect(ASender, schemeClass, AChallenges);
  return schemeClass;
}

// Runs the scheme's steps until it is ready to send or gives up. AAskUser fills in the
// credentials when the scheme wants them, and answers false when the program declines.
bool RunSchemeSteps(TIdAuthentication& AAuth, const std::function<bool()>& AAskUser) {
  for (int round = 0; round < kMaxAskUserRounds; ++round) {
    switch (AAuth.NextAction()) {
      case aaSendRequest:
        return true;
      case aaFail:
        return false;
      case aaAskUser:
        if (!AAskUser()) return false;
        break;
    }
  }
  return false;
}

}  // namespace

bool TIdCustomHTTP::ConfirmRedirect(std::string& ALocation, TIdHTTPMethod& AMethod, int32_t ACount) {
  bool handled = HandleRedirects;
  if (OnRedirect) {
    int32_t numRedirect = ACount;
    OnRedirect(this, ALocation, numRedirect, handled, AMethod);
  }
  return handled;
}

bool TIdCustomHTTP::AnswerAuthChallenge(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse) {
  ++AuthRetries;
  // Credentials of this cycle belong to another origin: this host gets none of them.
  if (CredentialsWithheld()) return false;
  if (!ARequest.Authentication()) {
    const TIdAuthenticationClass schemeClass = ChooseScheme(this, AResponse.WWWAuthenticate(), OnSelectAuthorization);
    if (!schemeClass) return false;
    ARequest.SetAuthentication(schemeClass->Create());
  }
  if (!OnAuthorization && TrimView(ARequest.Password, TIdTrimSet::Space).empty()) return false;

  TIdAuthentication& auth = *ARequest.Authentication();
  auth.SetUserName(ARequest.Username);
  auth.SetPassword(ARequest.Password);
  auth.AuthValues.SetValue("Authorization", auth.CredentialsValue());
  auth.SetChallengeLines(AResponse.WWWAuthenticate());

  return RunSchemeSteps(auth, [&] {
    if (!OnAuthorization) return false;
    auth.SetUserName(ARequest.Username);
    auth.SetPassword(ARequest.Password);
    bool handled = false;
    OnAuthorization(this, auth, handled);
    if (!handled) return false;
    ARequest.BasicAuthentication = true;
    ARequest.Username = auth.UserName();
    ARequest.Password = auth.Password();
    return true;
  });
}

bool TIdCustomHTTP::AnswerProxyChallenge(TIdHTTPRequest& /*ARequest*/, TIdHTTPResponse& AResponse) {
  ++AuthProxyRetries;
  TIdProxyConnectionInfo& proxy = ProxyParams();
  if (!proxy.Authentication()) {
    const TIdAuthenticationClass schemeClass =
        ChooseScheme(this, AResponse.ProxyAuthenticate(), OnSelectProxyAuthorization);
    if (!schemeClass) return false;
    proxy.SetAuthentication(schemeClass->Create());
  }
  const bool answer = static_cast<bool>(OnProxyAuthorization);
  // A 407 means the stored proxy password did not do.
  TIdAuthentication& auth = *proxy.Authentication();
  proxy.ProxyPassword.clear();
  auth.ResetSteps();
  if (!answer) return false;

  auth.SetUserName(proxy.ProxyUsername);
  auth.SetPassword(proxy.ProxyPassword);
  auth.SetChallengeLines(AResponse.ProxyAuthenticate());
  return RunSchemeSteps(auth, [&] {
    auth.SetUserName(proxy.ProxyUsername);
    auth.SetPassword(proxy.ProxyPassword);
    bool handled = false;
    OnProxyAuthorization(this, auth, handled);
    if (!handled) return false;
    proxy.ProxyUsername = auth.UserName();
    proxy.ProxyPassword = auth.Password();
    return true;
  });
}

}  // namespace brondle
