#pragma once

// The downloader's view of the HTTP client: one GET whose body is written into a stream as
// it arrives, and what its answer said. The HTTP client (HTTPDocumentClient.h) is the one
// tovlin uses; tests put their own in its place.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/PartAnswer.h"
#include <vector>

#include "http/IdHTTPDigest.h"

namespace brondle {

class TIdTLSSessionShare;
class TStream;

// A server that falls silent is given up after this long without a byte (as wget does).
constexpr int32_t kTovlinReadTimeoutMs = 900 * 1000;

// The digest fields of one answer, each empty when it is absent or cannot be read.
struct TDigestFields {
  std::optional<std::vector<TIdDigestValue>> Repr;     // Repr-Digest
  std::optional<std::vector<TIdDigestValue>> Content;  // Content-Digest
  std::optional<std::vector<TIdDigestValue>> Legacy;   // Digest
};

// What the answer of the last GET said that a download resumed later builds on.
struct TDocumentAnswer {
  int32_t StatusCode = 0;
  int64_t Length = -1;             // its body's length, -1 when not known
  int64_t CompleteLength = -1;     // a partial answer's length of the whole document, -1 when not known
  std::string Validator;           // what a later range request may name in If-Range; empty: none
  std::string RetryAfter;          // its Retry-After value as sent
  std::string URL;                 // where it came from, after any redirects
  bool AcceptsByteRanges = false;  // its Accept-Ranges names the bytes unit
  TDigestFields Digests;           // what its bytes hash to, where it says so
  std::string ContentDisposition;  // its Content-Disposition value as sent
};

// A client need implement only GetDocument; the downloader takes the answer when the first
// byte of the body reaches its stream (or when OnBodyBegin fires, whichever comes first), so
// a client that never fires the body events still has its body kept.
class TDocumentClient {
 public:
  virtual ~TDocumentClient() = default;
  virtual std::string GetDocument(const std::string& AURL) = 0;
  // The same GET, with the body written into AStream as it arrives. The default stores
  // GetDocument's result; the HTTP client overrides it so that no body is ever held whole.
  virtual void GetToStream(const std::string& AURL, TStream& AStream);
  // The longest wait for the next byte, in milliseconds (0: no limit).
  virtual void SetReadTimeout(int32_t /*AMilliseconds*/) {}
  // The next GETs ask for the bytes from AFrom on, as long as the document still matches
  // AValidator (the whole document otherwise); AFrom -1 asks for the whole document.
  virtual void SetRange(int64_t /*AFrom*/, const std::string& /*AValidator*/) {}
  // The range of the next GETs ends at byte ALast (-1: at the document's end). SetRange
  // asks to the end again.
  virtual void SetRangeLast(int64_t /*ALast*/) {}
  // Whether the last answer is the part asked for of the document with AValidator and
  // ALength bytes (PartAnswer.h). A client that cannot tell says the whole document came.
  virtual TPartFit PartFit(std::string_view /*AValidator*/, int64_t /*ALength*/) { return TPartFit::WholeDocument; }
  // Keeps a connection that an answer let persist for the next GET to the same server.
  virtual void SetKeepConnection(bool /*AKeep*/) {}
  // The last answer, once one has come.
  virtual TDocumentAnswer Answer() { return {}; }

  // Follows redirects (301, 302, 303, 307, 308) to http and https locations, at most AMaxHops
  // of them; one more fails the download.
  virtual void SetFollowRedirects(int32_t /*AMaxHops*/) {}
  // Secure sessions from now on come from AShare and go into it, so the clients of one
  // download resume each other's (under the same server and trust settings only); a client
  // with a secure connection open hands its session over at once.
  virtual void ShareTLSSessions(const std::shared_ptr<TIdTLSSessionShare>& /*AShare*/) {}

  // A redirect about to be followed, with the URL it leads to (its password left out).
  std::function<void(const std::string& AURL)> OnRedirect;

  // The arrival of a body that will be kept (a 2xx answer's), for a progress display: its
  // length (0 when not known), the running count of bytes received, and its end, which
  // follows every begin, also when the body fails.
  std::function<void(int64_t ATotal)> OnBodyBegin;
  std::function<void(int64_t AReceived)> OnBodyProgress;
  std::function<void()> OnBodyEnd;
};

}  // namespace brondle
