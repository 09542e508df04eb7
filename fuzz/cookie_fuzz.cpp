// "Set-cookie" and "Set-cookie2" values from a server, stored by the manager and sent back.
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "cookies/IdCookie.h"
#include "cookies/IdCookieManager.h"
#include "message/IdURI.h"
#include "platform/Errors.h"

using namespace brondle;
using namespace brondle::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  FuzzInput in(AData, ASize);
  const bool secure = in.Byte() & 1;
  const std::string host = in.Piece();
  const std::string url = in.Piece();

  // A record on its own: parsing and rendering whatever the value holds.
  {
    TIdCookieRFC2965 record;
    const std::string first(in.Rest().substr(0, in.Rest().find('\0')));
    Library([&] {
      try {
        record.ParseHeaderValue(first);
      } catch (const EConvertError&) {
        // A non-numeric Port item is the documented conversion failure.
      }
    });
    record.ServerForm();
    record.RenderRequestPair();
    record.AcceptsHost(host);
  }

  TIdCookieManager manager;
  size_t offered = 0;
  while (!in.Empty()) {
    const std::string value = in.Piece();
    offered += value.size() + 2;
    // The first byte of each value picks the header it came in.
    const bool second = !value.empty() && (value.front() & 1);
    Library([&] {
      try {
        if (second) manager.AddSetCookie2(value, host);
        else manager.AddSetCookie(value, host);
      } catch (const EConvertError&) {
        Check(second, "only Set-cookie2 may fail on a Port list", value);
      }
    });
  }

  TIdURI uri(url);
  std::string header;
  Library([&] { header = manager.BuildCookieHeader(uri, secure); });
  // Only stored names and values are sent, each at most once per stored cookie.
  Check(header.size() <= offered, "cookie header longer than what the server sent", header);
  return 0;
}
