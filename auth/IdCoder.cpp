#include "auth/IdCoder.h"

#include <limits>

namespace brondle {

std::string TIdEncoder::EncodeText(const std::string& AText) {
  TIdStringStream source(AText);
  TIdStreamVCL adapter(source);  // the string stream stays ours
  return Encode(adapter, std::numeric_limits<int32_t>::max());
}

}  // namespace brondle
