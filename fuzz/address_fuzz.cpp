// Address texts: the IPv6 canonical form and numeric addresses of both versions.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "FuzzInput.h"
#include "stack/IdIPAddress.h"
#include "stack/IdStack.h"

using namespace brondle;
using namespace brondle::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  FuzzInput in(AData, ASize);
  const std::string text = in.All();
  const std::string canonical = TIdStack::CanonicalIPv6(text);
  if (!canonical.empty()) {
    // Eight groups of one to four upper-case hex digits.
    int groups = 1;
    size_t digits = 0;
    for (char c : canonical) {
      if (c == ':') {
        Check(digits >= 1, "empty group in canonical IPv6", canonical);
        ++groups;
        digits = 0;
      } else {
        Check((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'), "stray byte in canonical IPv6", canonical);
        Check(++digits <= 4, "group of more than four digits", canonical);
      }
    }
    Check(groups == 8 && digits >= 1, "canonical IPv6 is not eight groups", text + " -> " + canonical);
    // Reading the form back gives the same address; only the embedded IPv4 groups keep
    // their leading zeros the first time.
    const std::string again = TIdStack::CanonicalIPv6(canonical);
    Check(!again.empty() && TIdStack::CanonicalIPv6(again) == again, "canonical IPv6 is not stable", canonical);
  }
  TIdStack::IsIPv4Literal(text);

  const std::unique_ptr<TIdIPAddress> address = TIdIPAddress::ParseAddress(text);
  if (address) {
    const TBytes bytes = address->ToNetworkBytes();
    if (address->AddressKind == Id_IPv6) {
      // An IPv6 result is exactly the canonical form, group by group.
      Check(!canonical.empty() && bytes.size() == 16, "IPv6 address without its canonical form", text);
      char group[8];
      std::string written;
      for (uint16_t g : address->IPv6Groups) {
        std::snprintf(group, sizeof group, "%X:", static_cast<unsigned>(g));
        written += group;
      }
      written.pop_back();
      Check(TIdStack::CanonicalIPv6(written) == TIdStack::CanonicalIPv6(canonical), "IPv6 groups differ", text);
    } else {
      // An IPv4 result read back from its dotted quad is the same address.
      Check(canonical.empty() && bytes.size() == 4, "IPv4 address of the wrong size", text);
      const std::string quad = std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
                               std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
      const std::unique_ptr<TIdIPAddress> again = TIdIPAddress::ParseAddress(quad);
      Check(again && again->AddressKind == Id_IPv4 && again->IPv4Value == address->IPv4Value,
            "dotted quad does not read back", text + " -> " + quad);
    }
  }
  return 0;
}
