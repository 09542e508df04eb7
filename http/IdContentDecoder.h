#pragma once

// A content decoder as a stage on a body's way to the caller's stream. The body reader
// writes the coded body into the stage as into any stream; the stage decodes what it is
// given and writes the decoded bytes on to its target, at the target's position, as they
// come. The target is only ever written forward, so it need not be able to seek: a pipe,
// a socket or a file opened for appending serves as well as memory.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>

#include "platform/Streams.h"

namespace brondle {

// The content codings a compressor decodes.
enum class TIdContentCoding : uint8_t { Deflate, Gzip };

// The coding a Content-Encoding value asks to decode: "deflate" or "gzip", exactly as
// written. Anything else (no coding, another one, a list of several) is none, and that body
// reaches the caller as it came.
std::optional<TIdContentCoding> DecodedContentCoding(std::string_view AContentEncoding);

// The stage is a pipe, not a store: nothing can be read back, its position and size are the
// count of coded bytes taken, and it cannot be moved elsewhere. A fault in the coded data
// does not stop the body: the rest of it is taken and dropped, so the connection stays in
// step with the peer, and Finish raises the fault once the body has ended. A failure of the
// target (a full disk) passes at once: there is no point in reading on.
class TIdContentDecoder : public TStream {
 public:
  explicit TIdContentDecoder(TStream& ATarget) : FTarget(ATarget) {}

  int64_t Read(void* ABuffer, int64_t ACount) override;
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  // Answers the position for a seek to where the stage stands; any other seek raises
  // EStreamError.
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  int64_t Size() override { return FTaken; }
  // The size a reader sets ahead of a body counts coded bytes, which says nothing of what
  // the target will take; a stage has no storage to size, so the call does nothing.
  void SetSize(int64_t ANewSize) override;

  // The body has ended: decodes what the coding still holds back, and raises when the coded
  // data did not end with it (a body cut inside the coded stream) or was faulty anywhere.
  void Finish();

 protected:
  // The next ACount coded bytes; what they decode to goes to Deliver.
  virtual void Decode(const uint8_t* AData, size_t ACount) = 0;
  // No more coded bytes come: raises unless the coded data ended properly.
  virtual void End() = 0;
  // Writes decoded bytes on to the target.
  void Deliver(const void* AData, size_t ACount);

 private:
  TStream& FTarget;
  int64_t FTaken = 0;
  std::exception_ptr FFault;  // the first fault of the coded data, raised by Finish
  bool FTargetFailed = false;
};

}  // namespace brondle
