#include "app/HTTPDocumentClient.h"

#include <string>

#include "app/PartPlan.h"
#include "http/IdEnvironmentProxy.h"
#include "http/IdHTTP.h"
#include "http/IdHTTPDigest.h"
#include "message/IdHostName.h"
#include "message/IdURI.h"
#include "net/IdSocks.h"
#include "platform/Streams.h"
#include "tls/IdTLSIOHandler.h"

namespace brondle {

namespace {

// The caller's stream as the downloader lends it to the HTTP client: only the body of a 2xx
// answer may reach it. The client's settings already end every other answer in a failure;
// this holds the promise whatever a later setting or a change in the client does.
class TSuccessBodyOnly : public TStream {
 public:
  TSuccessBodyOnly(TStream& ATarget, TIdHTTPResponse& AResponse) : FTarget(ATarget), FResponse(AResponse) {}

  int64_t Read(void* ABuffer, int64_t ACount) override { return FTarget.Read(ABuffer, ACount); }
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    RefuseUnlessSuccess();
    return FTarget.Write(ABuffer, ACount);
  }
  void WriteRuns(const TByteRun* ARuns, size_t ACount) override {
    RefuseUnlessSuccess();
    FTarget.WriteRuns(ARuns, ACount);
  }
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override { return FTarget.Seek(AOffset, AOrigin); }
  int64_t Size() override { return FTarget.Size(); }
  void SetSize(int64_t ANewSize) override { FTarget.SetSize(ANewSize); }

 private:
  void RefuseUnlessSuccess() {
    const int32_t code = FResponse.StatusCode();
    if (code / 100 != 2) EIdHTTPProtocolException::ThrowNew(code, FResponse.StatusLine);
  }

  TStream& FTarget;
  TIdHTTPResponse& FResponse;
};

class THTTPDocumentClient : public TDocumentClient {
 public:
  THTTPDocumentClient() {
    // Credentials in the URL answer one Basic challenge of the URL's own origin, and the
    // answer to that repeat is the document (or the failure); without credentials a
    // challenge fails at once, as before.
    FHTTP.HTTPOptions |= hoInProcessAuth;
    FHTTP.MaxAuthRetries = 1;
    // A SOCKS proxy from the environment: switched on or off per hop with the HTTP proxy.
    FHTTP.SetTransparentProxy(&FSocks);
    // The body of an error answer is read too, but only a 2xx body is worth watching.
    FHTTP.OnWorkBegin = [this](TObject*, TWorkMode AMode, int64_t ATotal) {
      if (AMode != wkRead || FHTTP.Response().StatusCode() / 100 != 2) return;
      FWatching = true;
      if (OnBodyBegin) OnBodyBegin(ATotal);
    };
    FHTTP.OnWork = [this](TObject*, TWorkMode AMode, int64_t ADone) {
      if (AMode == wkRead && FWatching && OnBodyProgress) OnBodyProgress(ADone);
    };
    FHTTP.OnWorkEnd = [this](TObject*, TWorkMode AMode) {
      if (AMode != wkRead || !FWatching) return;
      FWatching = false;
      if (OnBodyEnd) OnBodyEnd();
    };
  }
  void SetReadTimeout(int32_t AMilliseconds) override { FHTTP.SetReadTimeout(AMilliseconds); }
  void SetRange(int64_t AFrom, const std::string& AValidator) override {
    FHTTP.Request().RangeStart = AFrom;
    FHTTP.Request().IfRange = AFrom >= 0 ? AValidator : std::string();
    FHTTP.Request().RangeEnd = -1;
  }
  void SetRangeLast(int64_t ALast) override { FHTTP.Request().RangeEnd = ALast; }
  TPartFit PartFit(std::string_view AValidator, int64_t ALength) override {
    return CheckPartAnswer(FHTTP.Response().StatusCode(), FHTTP.Request(), FHTTP.Response(), AValidator, ALength);
  }
  void SetKeepConnection(bool AKeep) override {
    if (AKeep) {
      FHTTP.HTTPOptions |= hoReuseConnection;
    } else {
      FHTTP.HTTPOptions &= static_cast<TIdHTTPOptions>(~hoReuseConnection);
    }
  }
  TDocumentAnswer Answer() override {
    TIdHTTPResponse& response = FHTTP.Response();
    TDocumentAnswer answer;
    answer.StatusCode = response.StatusCode();
    answer.Length = response.ContentLengthKnown ? response.ContentLength() : -1;
    if (const auto range = ParseContentRange(response.HeaderLines.ValueOf("Content-Range"))) {
      answer.CompleteLength = range->CompleteLength;
    }
    answer.Validator = StrongValidator(response);
    answer.RetryAfter = response.HeaderLines.ValueOf("Retry-After");
    answer.AcceptsByteRanges = AcceptsByteRanges(response.HeaderLines);
    answer.Digests.Repr = ReadDigestField(response.HeaderLines, "Repr-Digest");
    answer.Digests.Content = ReadDigestField(response.HeaderLines, "Content-Digest");
    answer.Digests.Legacy = ReadDigestField(response.HeaderLines, "Digest");
    answer.ContentDisposition = response.HeaderLines.ValueOf("Content-Disposition");
    // Where the answer came from, after any redirects, with the credentials that go there.
    TIdURI from = FHTTP.CurrentURI();
    from.Fragment.clear();
    if (from.Host.find(':') != std::string::npos) from.Host = "[" + from.Host + "]";
    answer.URL = from.ComposeUri(IncludeUserInfo);
    return answer;
  }
  void ShareTLSSessions(const std::shared_ptr<TIdTLSSessionShare>& AShare) override {
    FHTTP.OnSecureHandlerCreated = [AShare](TIdSSLIOHandlerSocketBase& AHandler) {
      if (auto* tls = dynamic_cast<TIdTLSIOHandler*>(&AHandler)) tls->SetSessionShare(AShare);
    };
    if (auto* tls = dynamic_cast<TIdTLSIOHandler*>(FHTTP.IOHandler())) tls->SetSessionShare(AShare);
  }
  void SetFollowRedirects(int32_t AMaxHops) override {
    FHTTP.HandleRedirects = true;
    // The cycle counts requests, so the answer to request AMaxHops + 1 is the first
    // redirect too many.
    FHTTP.RedirectMaximum = AMaxHops + 1;
    FMaxHops = AMaxHops;
    FHTTP.OnRedirect = [this](TObject*, std::string& ADest, int32_t&, bool& AHandled, TIdHTTPMethod&) {
      AHandled = IsFollowedRedirect(FHTTP.Response().StatusCode());
      if (AHandled) BeginHop(ADest);
    };
  }
  std::string GetDocument(const std::string& AURL) override {
    TMemoryStream body;
    GetToStream(AURL, body);
    return body.ReleaseDataString();
  }
  // Every request goes through the proxy the environment names for its URL, also after a
  // redirect to another scheme or host; a redirect the cycle refuses fails with a reason
  // that says why, not only with the redirect's status line.
  void GetToStream(const std::string& AURL, TStream& AStream) override {
    FHops = 0;
    ProxyParamsFromEnvironment(FHTTP.ProxyParams(), FSocks, AURL);
    TSuccessBodyOnly gate(AStream, FHTTP.Response());
    try {
      FHTTP.GetToStream(AURL, gate);
    } catch (const EIdHTTPProtocolException& failure) {
      if (!FHTTP.HandleRedirects || !IsFollowedRedirect(failure.ReplyErrorCode())) throw;
      EIdRedirectRefused::ThrowNew(std::string(failure.what()) +
                                   (FHops >= FMaxHops ? " (more than " + std::to_string(FMaxHops) + " redirects)"
                                                      : std::string(" (no http or https location to follow)")));
    }
  }

 private:
  static bool IsFollowedRedirect(int32_t ACode) {
    return ACode == 301 || ACode == 302 || ACode == 303 || ACode == 307 || ACode == 308;
  }

  // The cycle follows the redirect to ADest unless it cannot fetch the location, which it
  // checks after asking: only a location it takes is announced and routed.
  void BeginHop(const std::string& ADest) {
    if (!FollowableLocation(ADest)) return;
    ++FHops;
    const TIdURI target(ADest);
    TIdURI next = FHTTP.CurrentURI();
    MergeRequestTarget(next, target);
    next.Username = target.Username;
    next.Password = target.Password;
    next.Fragment.clear();
    if (next.Host.find(':') != std::string::npos) {
      next.Host = "[" + next.Host + "]";
    } else {
      next.Host = AsciiHostName(next.Host);
    }
    const std::string url = next.ComposeUri(IncludeUserInfo);
    // The location is the server's text: on a console it must not carry control bytes. Its
    // backslashes are shown as the server wrote them, as in a query.
    if (OnRedirect) OnRedirect(PercentEncodeTargetPart(UrlWithoutPassword(url), TIdTargetPart::Query));
    ProxyParamsFromEnvironment(FHTTP.ProxyParams(), FSocks, url);
  }

  TIdSocksInfo FSocks;
  TIdHTTP FHTTP;
  bool FWatching = false;
  int32_t FMaxHops = 0;
  int32_t FHops = 0;
};

}  // namespace

std::unique_ptr<TDocumentClient> MakeHTTPDocumentClient() { return std::make_unique<THTTPDocumentClient>(); }

}  // namespace brondle
