// What an answer means to the cycle: a redirect to follow, a 401 or 407 challenge to repeat
// with credentials, a body to deliver, or a failure to raise with the answer.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "auth/IdAuthentication.h"
#include "core/IdException.h"
#include "http/IdHTTP.h"
#include "message/IdURI.h"
#include "platform/AsciiText.h"

namespace brondle {

// Anything else would be fetched over http from the current host: a document the server
// never named.
bool FollowableLocation(const std::string& ALocation) {
  if (ALocation.empty()) return false;
  const size_t colon = ALocation.find(':');
  if (colon == std::string::npos || !IsUriScheme(std::string_view(ALocation).substr(0, colon))) {
    return true;  // a relative reference
  }
  const std::string_view scheme(ALocation.data(), colon);
  return SameTextAscii(scheme, "http") || SameTextAscii(scheme, "https");
}

TIdCustomHTTP::TIdHTTPDecision TIdCustomHTTP::EvaluateResponse(TIdHTTPProtocol& AExchange) {
  TIdHTTPRequest& request = AExchange.Request();
  TIdHTTPResponse& response = AExchange.Response();
  const int32_t code = response.StatusCode();
  const int32_t codeClass = code / 100;
  constexpr TIdHTTPDecision kEndWithError{nsFinished, TIdAnswerBody::Error};

  // A client that follows redirects takes only a 3xx for one: a 2xx with a Location (a 201
  // naming what a POST created) is the answer itself. A client that does not follow them
  // refuses any answer that points elsewhere.
  const bool redirect = (codeClass == 3 && code != 304) || (!HandleRedirects && !response.Location.empty());
  if (redirect) {
    std::string location = response.Location;
    TIdHTTPMethod method = request.RequestMethod;
    if (!HandleRedirects) {
      if (!ConfirmRedirect(location, method, RedirectCount)) return kEndWithError;
      response.Location = location;
      return {nsFinished, TIdAnswerBody::Drain};
    }
    // Running out of redirects means the document was never reached; that is a failure
    // the caller must see, not an empty result.
    if (RedirectCount >= RedirectMaximum) return kEndWithError;
    if (!ConfirmRedirect(location, method, RedirectCount) || !FollowableLocation(location)) return kEndWithError;
    request.RequestTarget = location;
    if (code == 302 || code == 303) {
      request.BodySource = nullptr;
      request.RequestMethod = mkGet;
    } else {
      request.RequestMethod = method;
    }
    return {nsFollow, TIdAnswerBody::Drain};
  }

  if (codeClass == 2) {
    // Part of a document joined to the wrong place is worse than none: a range that is not
    // the one asked for is refused before a byte of it is read.
    if (code == 206) CheckPartialAnswer(request, response);
    return {nsFinished, code == 204 ? TIdAnswerBody::Unread : TIdAnswerBody::Deliver};
  }

  if (code == 401) return AnswerChallenge(AExchange, TIdChallenger::Server);
  if (code == 407) return AnswerChallenge(AExchange, TIdChallenger::Proxy);
  return kEndWithError;
}

// A 401 from the server and a 407 from the proxy take the same road; only whose credentials
// answer, and which retry count bounds them, differ.
TIdCustomHTTP::TIdHTTPDecision TIdCustomHTTP::AnswerChallenge(TIdHTTPProtocol& AExchange, TIdChallenger AChallenger) {
  TIdHTTPRequest& request = AExchange.Request();
  TIdHTTPResponse& response = AExchange.Response();
  const bool proxy = AChallenger == TIdChallenger::Proxy;
  const int32_t retries = proxy ? AuthProxyRetries : AuthRetries;
  const bool answered = retries < MaxAuthRetries &&
                        (proxy ? AnswerProxyChallenge(request, response) : AnswerAuthChallenge(request, response));
  if (answered) {
    if (HasOption(hoInProcessAuth)) return {nsRepeatWithCredentials, TIdAnswerBody::Discard};
    return {nsFinished, TIdAnswerBody::Deliver};
  }
  TIdAuthentication* scheme = proxy ? ProxyParams().Authentication() : request.Authentication();
  if (scheme) scheme->ResetSteps();
  return {nsFinished, TIdAnswerBody::Error};
}

void RaiseUnlessAccepted(const TIdHTTPResponse& AResponse, std::string AErrorBody,
                         const TIdHTTPAcceptedCodes& AAcceptedCodes) {
  const int32_t code = AResponse.StatusCode();
  if (std::find(AAcceptedCodes.begin(), AAcceptedCodes.end(), code) != AAcceptedCodes.end()) return;
  EIdHTTPProtocolException::ThrowNew(code, AResponse.StatusLine, std::move(AErrorBody));
}

bool TIdCustomHTTP::ConfirmRedirect(std::string& ALocation, TIdHTTPMethod& AMethod, int32_t ACount) {
  bool handled = HandleRedirects;
  if (OnRedirect) {
    int32_t numRedirect = ACount;
    OnRedirect(this, ALocation, numRedirect, handled, AMethod);
  }
  return handled;
}

}  // namespace brondle
