#include "app/PartialFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "support/TestFiles.h"

namespace fs = std::filesystem;
using namespace brondle;
using namespace brondle::test;

namespace {

TDownloadRecord Document(int64_t ALength) {
  TDownloadRecord record;
  record.URL = "http://h/doc";
  record.SourceURL = "http://h/doc";
  record.Validator = "\"v1\"";
  record.Length = ALength;
  return record;
}

std::string StoredOnDisk(const fs::path& ATarget) {
  TDownloadRecord read;
  const std::string text = ReadWholeFile(ATarget.string() + ".tovlin-record");
  if (ReadRecordText(text, read) != TRecordRead::Read) return "unreadable: " + text;
  std::string out;
  for (const TByteRange& range : read.Stored) out += std::to_string(range.From) + "-" + std::to_string(range.To) + " ";
  return out;
}

}  // namespace

// The record on the disk counts what was synced, follows a cut, and is found by the next
// opening; the complete file replaces the target and the record goes.
TEST(PartialFile, TheRecordCountsWhatIsOnTheDiskAndTheTargetGetsTheWholeFile) {
  ScratchDir scratch("partial-file-");
  const fs::path target = scratch.Path() / "doc.bin";
  WriteWholeFile(target, "old");
  const std::string bytes(3000, 'a');
  {
    std::unique_ptr<TPartialFile> file = TPartialFile::Open(target.string(), true);
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->Found());
    file->Begin(Document(5000), false);
    EXPECT_EQ(StoredOnDisk(target), "");
    file->WriteBuffer(bytes.data(), 3000);
    EXPECT_EQ(StoredOnDisk(target), "") << "a write below a step's size is not counted yet";
    file->Sync();
    EXPECT_EQ(StoredOnDisk(target), "0-3000 ");
    file->SetSize(1000);
    EXPECT_EQ(StoredOnDisk(target), "0-1000 ");
    EXPECT_EQ(fs::file_size(target.string() + ".tovlin-partial"), 1000u);
    file->Keep();
  }
  std::unique_ptr<TPartialFile> again = TPartialFile::Open(target.string(), false);
  ASSERT_TRUE(again && again->Found());
  EXPECT_EQ(again->Found()->StoredFromStart(), 1000);
  again->Begin(*again->Found(), true);
  EXPECT_EQ(again->Position(), 1000);
  const std::string rest(4000, 'b');
  again->WriteBuffer(rest.data(), 4000);
  again->Commit();
  EXPECT_EQ(ReadWholeFile(target), std::string(1000, 'a') + rest);
  EXPECT_EQ(DirectoryEntries(scratch.Path()), std::set<std::string>{"doc.bin"});
}

// Nothing there and nothing to be made: no file; a discarded one leaves nothing of tovlin's.
TEST(PartialFile, IsMadeOnlyWhenAskedAndGoesWhenDiscarded) {
  ScratchDir scratch("partial-file-");
  const fs::path target = scratch.Path() / "doc.bin";
  EXPECT_EQ(TPartialFile::Open(target.string(), false), nullptr);
  EXPECT_TRUE(DirectoryEntries(scratch.Path()).empty());
  std::unique_ptr<TPartialFile> file = TPartialFile::Open(target.string(), true);
  file->Begin(Document(10), false);
  file->WriteBuffer("0123", 4);
  file->Discard();
  EXPECT_TRUE(DirectoryEntries(scratch.Path()).empty());
}
