/*
 * Fetches the whole body into memory first, so a GET that throws writes nothing.
 */
#include "app/DocumentClient.h"

#include "platform/Streams.h"

namespace brondle {

void TDocumentClient::GetToStream(const std::string& AURL, TStream& AStream) {
  const std::string body = GetDocument(AURL);
  AStream.WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
}

}  // namespace brondle
