#pragma once

// The request and response records of the HTTP client: what a request says on the wire and
// what the answer to it said, with the grammar a received head is read by. Records hold and
// parse values; they do no I/O and know nothing of the connection, the worker that fills
// them (http/IdHTTPProtocol.h) or the cycle that reads them (http/IdHTTP.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/IdGlobal.h"
#include "http/IdHTTPHeaderInfo.h"

namespace brondle {

class TStream;

enum TIdHTTPMethod : uint8_t { mkHead, mkGet, mkPost, mkOptions, mkTrace, mkPut, mkReserved, mkConnect };

enum TIdHTTPProtocolVersion : uint8_t { pv1_0, pv1_1 };

// Where the connection of one request goes and in which form the target is written.
enum TIdHTTPRoute : uint8_t { rtDirect, rtDirectSecure, rtProxy, rtProxyTunnel };

// The verb at the start of the request line, with its trailing blank ("" for mkReserved).
const char* HTTPMethodVerb(TIdHTTPMethod AMethod);
// "1.0" or "1.1".
const char* HTTPVersionText(TIdHTTPProtocolVersion AVersion);

// The parts of a status line: "HTTP/" DIGIT "." DIGIT, one blank, three digits, then the end
// of the line or a blank and a reason phrase (which may be empty) of blanks, tabs, visible
// bytes and bytes from 0x80 up (RFC 9112, 4).
struct TIdStatusLineParts {
  int Major = 0;
  int Minor = 0;
  int32_t Code = 0;
  std::string_view Reason;
};
// The parts of ALine, or nullopt when it is not a status line by that grammar: no sign, no
// leading blank, no lower-case "http", no code of two or four digits.
std::optional<TIdStatusLineParts> ParseStatusLine(std::string_view ALine);

// ALine, a line from the peer, as a message may quote it: in double quotes, control bytes,
// DEL, bytes from 0x80 up, '\' and '"' spelled "\xNN", and a long line cut with "...".
std::string QuotedLine(std::string_view ALine);

// Raises EIdMalformedResponse, with AWhat and the line quoted, when ALine (a header or trailer
// line as the peer sent it, without its line end) holds a CR or a NUL.
void RefuseBareCROrNul(std::string_view ALine, const char* AWhat);

class TIdHTTPRequest : public TIdRequestHeaderInfo {
 public:
  // First the URL handed to the cycle, then the target written in the request line.
  std::string RequestTarget;
  TIdHTTPMethod RequestMethod = mkGet;
  TStream* BodySource = nullptr;  // not owned; sent for mkPost and mkPut
  TIdHTTPRoute Route = rtDirect;
  TIdIPVersion IPVersion = Id_IPv4;
};

class TIdHTTPResponse : public TIdResponseHeaderInfo {
 public:
  // The status code of StatusLine as it stands (-1 when it is no status line). Read from the
  // line at each call, so it never lags a line set by hand.
  int32_t StatusCode() const;
  // Whether this answer lets its connection carry another request, by what it says alone
  // (RFC 9112, 9.3): never after "close" among the connection options or after a switch to
  // another protocol (101); an HTTP/1.1 answer to an HTTP/1.1 request does otherwise; an
  // HTTP/1.0 answer, or any answer to a request sent as HTTP/1.0, only with "keep-alive".
  // Reads the record only: whether the body was read to its end is for the cycle to know.
  bool ConnectionPersists(TIdHTTPProtocolVersion ASentVersion) const;
  // False for answers that never carry a body whatever their framing headers say: 1xx, 204,
  // 304 and any answer to a HEAD request.
  bool CarriesBody() const;

  std::string StatusLine;
  // The reason phrase of the status line the worker read last (the head reader sets it,
  // with ServerVersion and the status code).
  std::string ReasonPhrase;
  TStream* BodyStream = nullptr;  // not owned; no stream means the body is not read
  TIdHTTPProtocolVersion ServerVersion = pv1_1;

 private:
  // The worker pairs each response with the request it answers, once, when it makes both.
  friend class TIdHTTPProtocol;
  const TIdHTTPRequest* FRequest = nullptr;
};

}  // namespace brondle
