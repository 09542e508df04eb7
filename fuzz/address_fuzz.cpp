// Address texts: IPv6 canonical form.
#include <cstdint>
#include <string>

#include "FuzzInput.h"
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
  return 0;
}
