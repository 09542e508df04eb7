// The challenges of 401 and 407 answers: which registered scheme answers them, and the
// authorization events that supply its credentials.

#include <functional>
#include <string>

#include "auth/IdAuthentication.h"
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
      case aaSendRequest: return true;
      case aaFail: return false;
      case aaAskUser:
        if (!AAskUser()) return false;
        break;
    }
  }
  return false;
}

}  // namespace

bool TIdCustomHTTP::AnswerAuthChallenge(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse) {
  ++AuthRetries;
  // Credentials of this cycle belong to another origin: this host gets none of them.
  if (CredentialsWithheld()) return false;
  if (!ARequest.Authentication()) {
    const TIdAuthenticationClass schemeClass = ChooseScheme(this, AResponse.WWWAuthenticate(), OnSelectAuthorization);
    if (!schemeClass) return false;
    ARequest.SetAuthentication(schemeClass->Create());
  }
  TIdAuthentication& auth = *ARequest.Authentication();
  // A user name written in the URL is an answer as it stands, an empty password and all, the
  // way curl sends it; credentials set on the record need a password before they are tried.
  const bool urlCredentials = FUrlCredentials && !ARequest.Username.empty();
  const auto askProgram = [&] {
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
  };
  if (FCredentialsSent) {
    // The server saw the stored credentials and refused them: sending them again cannot
    // help, and only the program can give others, whether or not there is a user name.
    ARequest.Password.clear();
    auth.ResetSteps();
    auth.SetChallengeLines(AResponse.WWWAuthenticate());
    if (!askProgram()) return false;
  } else if (!OnAuthorization && !urlCredentials && TrimView(ARequest.Password, TIdTrimSet::Space).empty()) {
    return false;
  }

  auth.SetUserName(ARequest.Username);
  auth.SetPassword(ARequest.Password);
  auth.AuthValues.SetValue("Authorization", auth.CredentialsValue());
  auth.SetChallengeLines(AResponse.WWWAuthenticate());
  return RunSchemeSteps(auth, askProgram);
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
  TIdAuthentication& auth = *proxy.Authentication();
  auth.ResetSteps();
  auth.SetChallengeLines(AResponse.ProxyAuthenticate());
  const auto askProgram = [&] {
    if (!OnProxyAuthorization) return false;
    auth.SetUserName(proxy.ProxyUsername);
    auth.SetPassword(proxy.ProxyPassword);
    bool handled = false;
    OnProxyAuthorization(this, auth, handled);
    if (!handled) return false;
    proxy.ProxyUsername = auth.UserName();
    proxy.ProxyPassword = auth.Password();
    return true;
  };
  if (FProxyCredentialsSent) {
    // The proxy saw the stored credentials and refused them: the password is spent, and only
    // the program can give another one, whether or not the scheme already has a user name.
    proxy.ProxyPassword.clear();
    if (!askProgram()) return false;
  } else if (!OnProxyAuthorization && proxy.ProxyUsername.empty()) {
    return false;  // nothing stored to answer with, and nobody to ask
  }
  // Credentials the proxy has not seen yet are tried before anyone is asked for others.
  auth.SetUserName(proxy.ProxyUsername);
  auth.SetPassword(proxy.ProxyPassword);
  return RunSchemeSteps(auth, askProgram);
}

}  // namespace brondle
