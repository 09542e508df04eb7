#pragma once

// The target as the download sees it: the stream the document client writes the body into.
// A document with a strong validator and a length goes into the named partial file beside
// the target (PartialFile.h), which outlives a run that does not finish; any other goes
// into a temporary file (TargetFile.h) that a failed run leaves nothing of. Either is made
// when the first body byte is stored (or at the end, for an empty body), so an answer that
// is not taken (a 404, a redirect) and a connection that never comes touch no file. The first
// failure to store is told at once through AOnStoreFailed, before it travels up through the
// HTTP client.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/DownloadRecord.h"
#include "platform/Streams.h"

namespace brondle {

class TTargetFileStream;
class TPartialFile;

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

  // The partial file a run before this one left for the target: it is locked for this run
  // and its record answered (empty when that cannot be trusted: the file is then only
  // reused). Nothing when there is none. EFCreateError when a file of its name is not
  // tovlin's or another tovlin is writing it.
  std::optional<TDownloadRecord> TakePartial();
  // Goes on with the stored bytes ARecord names (as TakePartial found them).
  void Continue(const TDownloadRecord& ARecord);
  // The stored ranges as they stand on the disk.
  std::vector<TByteRange> Stored();
  // Whether the stored bytes are in the partial file (and so can be read back).
  bool InPartialFile() const { return FPartial != nullptr; }
  // The ACount stored bytes from AFrom.
  std::string StoredBytes(int64_t AFrom, int64_t ACount);

  // ABeforeBody runs once, before the first byte of the next body is stored: the moment the
  // answer that body belongs to is known to be taken, whatever the client told before it.
  void ExpectBody(std::function<void()> ABeforeBody);
  // The next body begins at AFrom, inside the stored bytes, and its first bytes must be
  // ATail, the bytes stored there: they are compared and passed over, not written again,
  // and any difference fails the body with EIdHTTPRangeMismatch.
  void CheckTail(int64_t AFrom, std::string ATail);
  // The body's length is known before its first byte: room for all of it is set aside now,
  // so a body that cannot fit fails before it is received rather than after.
  void Reserve(int64_t ATotal);
  // The bytes stored so far are dropped: the body is ARecord's document from its first byte.
  // A target written as the bytes arrive has passed them on already; that is a failure to
  // store.
  void BeginDocument(const TDownloadRecord& ARecord);
  bool CanStartOver() const;
  // Storing has failed once: the bytes stored are no longer known.
  bool Failed() const { return FFailed; }
  // The whole body has arrived: the target becomes it.
  void Complete();
  // The run ends without the whole body: a partial file that can be continued is synced and
  // kept (true); one that cannot is removed.
  bool KeepPartial();

 private:
  TStream& Store();
  TTargetFileStream& File();
  void BodyBegins();
  // The bytes of ABuffer that go to the tail check, compared.
  int64_t Check(const void* ABuffer, int64_t ACount);
  template <class AStep>
  int64_t Guard(AStep AStepFn);

  std::string FTarget;
  std::function<void()> FOnStoreFailed;
  std::function<void()> FBeforeBody;
  std::unique_ptr<TTargetFileStream> FFile;
  std::unique_ptr<TPartialFile> FPartial;
  std::string FTail;
  size_t FTailChecked = 0;
  bool FFailed = false;
};

}  // namespace brondle
