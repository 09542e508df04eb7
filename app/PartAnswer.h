#pragma once

// The check every answer to a part passes before a byte of it is written: a part joined
// from another version of the document, or from another place in it, would leave a file
// that no one can tell is wrong.

#include <cstdint>
#include <string_view>

#include "http/IdHTTPHeaderInfo.h"

namespace brondle {

enum class TPartFit : uint8_t {
  Fits,           // a 206 for the range asked, of the document asked
  WholeDocument,  // a 200: the server sent the whole document instead
  OtherRange,     // a 206 for other bytes than those asked (or for several ranges)
  OtherDocument,  // a 206 of a document of another length or validator
};

// AStatus: the answer's status code; ARequest: the part's request with its range;
// AValidator and ALength: the document's as its first answer gave them. A part that names
// no validator of its own is taken on the strength of the If-Range it answers.
TPartFit CheckPartAnswer(int32_t AStatus, const TIdRequestHeaderInfo& ARequest, const TIdResponseHeaderInfo& AResponse,
                         std::string_view AValidator, int64_t ALength);

}  // namespace brondle
