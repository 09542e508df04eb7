// What an answer means to the cycle: a redirect to follow, a 401 or 407 challenge to repeat
// with credentials, a body to deliver, or a failure to raise with the answer.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "auth/IdAuthentication.h"
#include "core/IdException.h"
#include "http/IdHTTP.h"
#include "message/IdURI.h"
#include "net/IdIOHandler.h"
#include "platform/AsciiText.h"
#include "platform/ScopedValue.h"
#include "platform/Streams.h"

namespace brondle {

namespace {

// Keeps the first AMax bytes written to it; position and size go on counting beyond them,
// so a body reader sees every byte accepted while the memory held stays bounded.
class TCappedStream : public TStream {
 public:
  explicit TCappedStream(int64_t AMax) : FMax(AMax) {}
  int64_t Read(void* ABuffer, int64_t ACount) override {
    const int64_t kept = static_cast<int64_t>(FData.size());
    if (ACount <= 0 || FPosition >= kept) return 0;
    const int64_t n = std::min(ACount, kept - FPosition);
    std::copy_n(FData.data() + FPosition, n, static_cast<char*>(ABuffer));
    FPosition += n;
    return n;
  }
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    if (ACount <= 0) return 0;
    if (FPosition < FMax) {
      const int64_t n = std::min(ACount, FMax - FPosition);
      if (static_cast<int64_t>(FData.size()) < FPosition + n) FData.resize(static_cast<size_t>(FPosition + n));
      std::copy_n(static_cast<const char*>(ABuffer), n, FData.data() + FPosition);
    }
    FPosition += ACount;
    FSize = std::max(FSize, FPosition);
    return ACount;
  }
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override {
    const int64_t base = AOrigin == soBeginning ? 0 : AOrigin == soCurrent ? FPosition : FSize;
    if (base + AOffset < 0) EIdException::ThrowNew("Invalid stream position");
    return FPosition = base + AOffset;
  }
  int64_t Size() override { return FSize; }
  void SetSize(int64_t ANewSize) override {
    FSize = std::max<int64_t>(0, ANewSize);
    if (static_cast<int64_t>(FData.size()) > FSize) FData.resize(static_cast<size_t>(FSize));
    FPosition = std::min(FPosition, FSize);
  }
  std::string ReleaseData() { return std::move(FData); }

 private:
  int64_t FMax;
  std::string FData;
  int64_t FPosition = 0;
  int64_t FSize = 0;
};

}  // namespace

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

TIdCustomHTTP::TIdHTTPNextStep TIdCustomHTTP::EvaluateResponse(TIdHTTPProtocol& AExchange,
                                                               const TIdHTTPAcceptedCodes& AAcceptedCodes) {
  TIdHTTPRequest& request = AExchange.Request();
  TIdHTTPResponse& response = AExchange.Response();
  const int32_t code = response.StatusCode();
  const int32_t codeClass = code / 100;

  // A client that follows redirects takes only a 3xx for one: a 2xx with a Location (a 201
  // naming what a POST created) is the answer itself. A client that does not follow them
  // refuses any answer that points elsewhere.
  const bool redirect = (codeClass == 3 && code != 304) || (!HandleRedirects && !response.Location.empty());
  if (redirect) {
    std::string location = response.Location;
    TIdHTTPNextStep outcome = nsFinished;
    if (HandleRedirects) {
      // Running out of redirects means the document was never reached; that is a failure
      // the caller must see, not an empty result.
      if (RedirectCount >= RedirectMaximum) {
        RaiseUnlessAccepted(AExchange, AAcceptedCodes);
        return nsFinished;
      }
      TIdHTTPMethod method = request.RequestMethod;
      if (!ConfirmRedirect(location, method, RedirectCount) || !FollowableLocation(location)) {
        RaiseUnlessAccepted(AExchange, AAcceptedCodes);
        return nsFinished;
      }
      outcome = nsFollow;
      request.RequestTarget = location;
      if (code == 302 || code == 303) {
        request.BodySource = nullptr;
        request.RequestMethod = mkGet;
      } else {
        request.RequestMethod = method;
      }
    } else {
      TIdHTTPMethod method = request.RequestMethod;
      if (!ConfirmRedirect(location, method, RedirectCount)) {
        RaiseUnlessAccepted(AExchange, AAcceptedCodes);
        return nsFinished;
      }
      response.Location = location;
    }
    if (Connected()) {
      TScopedValue<int32_t> drainLimit(IOHandler()->ReadTimeout, FLimits.RedirectDrainTimeoutMs);
      try {
        AExchange.DiscardBody(BodyReadContext());
      } catch (const std::exception&) {
        // The redirect is decided; a body that cannot be drained only costs the connection.
      }
    }
    return outcome;
  }

  if (codeClass == 2) {
    // Part of a document joined to the wrong place is worse than none: a range that is not
    // the one asked for is refused before a byte of it is read.
    if (code == 206) CheckPartialAnswer(request, response);
    if (code != 204) ReadBody(AExchange);
    return nsFinished;
  }

  if (code == 401 || code == 407) return AnswerChallenge(AExchange, code == 407, AAcceptedCodes);

  RaiseUnlessAccepted(AExchange, AAcceptedCodes);
  return nsFinished;
}

// A 401 from the server and a 407 from the proxy take the same road; only whose credentials
// answer, and which retry count bounds them, differ.
TIdCustomHTTP::TIdHTTPNextStep TIdCustomHTTP::AnswerChallenge(TIdHTTPProtocol& AExchange, bool AProxy,
                                                              const TIdHTTPAcceptedCodes& AAcceptedCodes) {
  TIdHTTPRequest& request = AExchange.Request();
  TIdHTTPResponse& response = AExchange.Response();
  const int32_t retries = AProxy ? AuthProxyRetries : AuthRetries;
  const bool answered = retries < MaxAuthRetries &&
                        (AProxy ? AnswerProxyChallenge(request, response) : AnswerAuthChallenge(request, response));
  if (answered) {
    if (HasOption(hoInProcessAuth)) {
      AExchange.DiscardBody(BodyReadContext());
      return nsRepeatWithCredentials;
    }
    ReadBody(AExchange);
    return nsFinished;
  }
  TIdAuthentication* scheme = AProxy ? ProxyParams().Authentication() : request.Authentication();
  if (scheme) scheme->ResetSteps();
  RaiseUnlessAccepted(AExchange, AAcceptedCodes);
  return nsFinished;
}

void TIdCustomHTTP::RaiseUnlessAccepted(TIdHTTPProtocol& AExchange, const TIdHTTPAcceptedCodes& AAcceptedCodes) {
  TIdHTTPResponse& response = AExchange.Response();
  // The body is read whole, so the connection stays in step; the exception keeps its start.
  TCappedStream errorBody(FLimits.MaxErrorBodyBytes);
  AExchange.ReadBody(errorBody, BodyReadContext());
  const int32_t code = response.StatusCode();
  if (std::find(AAcceptedCodes.begin(), AAcceptedCodes.end(), code) != AAcceptedCodes.end()) return;
  EIdHTTPProtocolException::ThrowNew(code, response.StatusLine, errorBody.ReleaseData());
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
