// The request head built from URLs, header values and cookies of any bytes: whatever goes
// out is a well-formed head, and a refused one sends nothing.
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "cookies/IdCookieManager.h"
#include "http/IdHTTP.h"
#include "support/MemoryIOHandler.h"

using namespace brondle;
using namespace brondle::fuzz;

namespace {

// The cycle's own steps that resolve a URL into the request target and pick the cookies for
// it, lifted for the target; the head itself goes through the worker as in the cycle.
class THeadHTTP : public TIdHTTP {
 public:
  using TIdCustomHTTP::AddCookieHeader;
  using TIdCustomHTTP::PrepareTarget;
};

// A client whose handler records what is sent; nothing is ever received.
struct HeadWire {
  test::TMemoryIOHandler io;  // declared first: the client refers to it, never owns it
  THeadHTTP http;
  HeadWire() {
    http.SetIOHandler(&io);
    io.OpenHandler();
  }
};

void CheckHead(const std::string& AHead, const std::string& AUrl) {
  Check(AHead.size() >= 4 && AHead.compare(AHead.size() - 4, 4, "\r\n\r\n") == 0, "head does not end its lines", AUrl);
  std::string_view rest(AHead.data(), AHead.size() - 2);
  bool first = true;
  while (!rest.empty()) {
    const size_t end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    Check(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos,
          "CR, LF or NUL inside a line of the head", AUrl);
    if (first) {
      // "GET " target " HTTP/1.1": the target holds no blank and no control byte.
      const std::string_view target = line.substr(4, line.size() - 4 - 9);
      for (const char c : target) {
        Check(static_cast<unsigned char>(c) > ' ' && c != 0x7F, "blank or control byte in the target", AUrl);
      }
    } else {
      Check(!line.empty() && line.front() != ' ' && line.front() != '\t', "folded header line", AUrl);
    }
    first = false;
    rest.remove_prefix(end + 2);
  }
}

// One request head for AUrl; what was sent is checked, and nothing may be sent on failure.
void SendHead(HeadWire& AWire, const std::string& AUrl) {
  const size_t before = AWire.io.Sent.size();
  THeadHTTP& http = AWire.http;
  const bool sent = Library([&] {
    http.Request().RequestTarget = AUrl;
    http.Request().RequestMethod = mkGet;
    http.PrepareTarget(http.Request());
    TIdHeaderEdits edits;
    http.AddCookieHeader(http.CurrentURI(), edits);
    http.ProtocolWorker().WriteRequestHead(AWire.io, http.ProtocolVersion, edits);
  });
  std::string head;
  for (size_t i = before; i < AWire.io.Sent.size(); ++i) head += AWire.io.Sent[i];
  if (!sent) {
    Check(head.empty(), "a refused head was partly sent", AUrl);
    return;
  }
  CheckHead(head, AUrl);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  FuzzInput in(AData, ASize);
  const uint8_t flags = in.Byte();
  const std::string url = in.Piece();
  const std::string location = in.Piece();
  const std::string agent = in.Piece();
  const std::string custom = in.Piece();
  const std::string cookie = in.All();

  HeadWire w;
  THeadHTTP& http = w.http;
  TIdCookieManager cookies;
  http.SetCookieManager(&cookies);
  http.Request().UserAgent = agent;
  if (flags & 1) http.Request().Referer = custom;
  if (flags & 2) {
    http.Request().CustomHeaders().Add(custom);
  } else {
    http.Request().CustomHeaders().SetValue("X-Custom", custom);
  }
  if (flags & 4) http.Request().CustomHeaders().FoldWidth = 1 + (flags >> 3);
  Library([&] { cookies.AddSetCookie(cookie, "h.test"); });
  SendHead(w, url);
  // A server's Location is resolved against the URL before it.
  SendHead(w, location);
  return 0;
}
