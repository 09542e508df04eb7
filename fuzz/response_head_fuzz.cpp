// The head of a response: status lines, interim answers and header lines, read the way
// the request cycle reads them.
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "HttpWire.h"

using namespace brondle;
using namespace brondle::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  FuzzInput in(AData, ASize);
  const uint8_t split = in.Byte();
  const std::string wire = in.All();
  HttpWire w(wire, split);
  TIdHTTPResponse& response = w.http.Response();
  TIdHTTPProtocol& worker = w.http.ProtocolWorker();

  // Interim answers repeat the head; each one takes at least a line of input, so the
  // loop ends with the input.
  for (;;) {
    const bool read = Library([&] { worker.ReadResponseHead(w.io, TIdHTTPLimits{}); });
    if (!read) break;
    const int32_t code = response.StatusCode();
    Check(code >= 0 && code <= 999, "a head was taken without a status code of three digits");
    Check(response.StatusLine.size() <= wire.size(), "status line longer than the input");
    size_t headerBytes = 0;
    for (int i = 0; i < response.HeaderLines.Count(); ++i) headerBytes += response.HeaderLines[i].size() + 1;
    Check(headerBytes <= wire.size(), "header lines hold more than the input");
    response.ContentLength();
    response.CarriesBody();
    Check(!response.ConnectionPersists(pv1_0) || response.ConnectionPersists(pv1_1),
          "persists after a 1.0 request but not after a 1.1 one");
    if (code < 100 || code > 199 || code == 101) break;
  }
  return 0;
}
