#include "platform/Idna.h"

#include <cstdlib>
#include <memory>

#include <idn2.h>

namespace brondle {

bool IdnaToAscii(const std::string& AUtf8, std::string& AAscii, std::string& AError) {
  char* output = nullptr;
  // No fallback to the transitional form on failure: that form maps "ß" to "ss" and so
  // names another domain.
  const int rc = idn2_to_ascii_8z(AUtf8.c_str(), &output, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  const std::unique_ptr<char, decltype(&idn2_free)> owned(output, &idn2_free);
  if (rc != IDN2_OK) {
    AError = idn2_strerror(rc);
    return false;
  }
  AAscii = output ? output : "";
  return true;
}

}  // namespace brondle
