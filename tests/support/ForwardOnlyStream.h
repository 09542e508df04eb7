// A stream that can only be written forward, as a pipe or a socket: it says where it stands
// (the count written so far), but every seek that would move it, every size change and every
// read fails. A reader that writes a body and then goes back over it fails on it at once.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/Errors.h"
#include "platform/Streams.h"

namespace brondle::test {

class ForwardOnlyStream : public TStream {
 public:
  ForwardOnlyStream() = default;
  // Starts as if AWritten had been written already.
  explicit ForwardOnlyStream(std::string AWritten) : Written(std::move(AWritten)) {}

  int64_t Read(void*, int64_t) override { throw EReadError("a forward-only stream cannot be read"); }
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    if (ACount <= 0) return 0;
    Written.append(static_cast<const char*>(ABuffer), static_cast<size_t>(ACount));
    return ACount;
  }
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override {
    const auto at = static_cast<int64_t>(Written.size());
    if ((AOrigin == soBeginning ? AOffset : at + AOffset) != at)
      throw EStreamError("a forward-only stream cannot seek");
    return at;
  }
  int64_t Size() override { return static_cast<int64_t>(Written.size()); }
  void SetSize(int64_t) override { throw EStreamError("a forward-only stream has no size to set"); }

  std::string Written;
};

}  // namespace brondle::test
