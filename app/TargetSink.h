#pragma once

// The target as the download sees it: the stream the document client writes the body into.
// The file is made when the first body byte is stored (or at the end, for an empty body), so
// an answer that is not taken (a 404, a redirect) and a connection that never comes touch no
// file. The first failure to store is told at once through AOnStoreFailed, before it travels
// up through the HTTP client.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Streams.h"

namespace brondle {

class TTargetFileStream;

class TTargetSink : public TStream {
 public:
  TTargetSink(std::string ATarget, std::function<void()> AOnStoreFailed);
  ~TTargetSink() override;

  int64_t Read(void* ABuffer, int64_t ACount) override;
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  void WriteRuns(const TByteRun* ARuns, size_t ACount) override;
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  int64_t Size() override;
  void SetSize(int64_t ANewSize) override;

  // ABeforeBody runs once, before the first byte of the next body is stored: the moment the
  // answer that body belongs to is known to be taken, whatever the client told before it.
  void ExpectBody(std::function<void()> ABeforeBody);
  // The body's length is known before its first byte: room for all of it is set aside now,
  // so a body that cannot fit fails before it is received rather than after.
  void Reserve(int64_t ATotal);
  // The bytes stored so far are dropped: the body begins again. A target written as the
  // bytes arrive has passed them on already; that is a failure to store.
  void StartOver();
  bool CanStartOver() const;
  // Storing has failed once: the bytes stored are no longer known.
  bool Failed() const { return FFailed; }
  // The whole body has arrived: the target becomes it.
  void Complete();

 private:
  TTargetFileStream& File();
  void BodyBegins();
  template <class AStep>
  int64_t Store(AStep AStepFn);

  std::string FTarget;
  std::function<void()> FOnStoreFailed;
  std::function<void()> FBeforeBody;
  std::unique_ptr<TTargetFileStream> FFile;
  bool FFailed = false;
};

}  // namespace brondle
