// Parts of one document written into the target file at their offsets, from several threads
// at once, in any order.

#include "app/TargetFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/Errors.h"
#include "support/TestFiles.h"

namespace fs = std::filesystem;
using namespace brondle;
using namespace brondle::test;

namespace {

std::string Pattern(size_t ASize) {
  std::string out(ASize, '\0');
  for (size_t i = 0; i < ASize; ++i) out[i] = static_cast<char>((i * 13 + i / 251) % 256);
  return out;
}

}  // namespace

TEST(TargetFileParts, PartsWrittenAtTheirOffsetsFromSeveralThreadsMakeTheDocument) {
  ScratchDir dir("tovlin-parts-");
  const fs::path target = dir.Path() / "doc.bin";
  const std::string doc = Pattern(3 * 1024 * 1024 + 17);
  TTargetFileStream file(target.string());
  file.ExtendForParts(static_cast<int64_t>(doc.size()));
  EXPECT_EQ(file.Size(), static_cast<int64_t>(doc.size()));
  constexpr int kThreads = 6;
  const size_t part = doc.size() / kThreads + 1;
  std::vector<std::thread> writers;
  // Each thread writes its part from the back in uneven pieces, so no write follows another
  // in the file.
  for (int t = kThreads - 1; t >= 0; --t) {
    writers.emplace_back([&, t] {
      const size_t first = static_cast<size_t>(t) * part;
      const size_t end = std::min(first + part, doc.size());
      for (size_t at = end; at > first;) {
        const size_t piece = std::min<size_t>(at - first, 4093 + static_cast<size_t>(t));
        at -= piece;
        file.WriteAt(static_cast<int64_t>(at), doc.data() + at, static_cast<int64_t>(piece));
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_FALSE(fs::exists(target));  // not before the commit
  file.Commit();
  EXPECT_EQ(ReadWholeFile(target), doc);
}

TEST(TargetFileParts, AWriteOutsideTheLengthIsRefused) {
  ScratchDir dir("tovlin-parts-");
  TTargetFileStream file((dir.Path() / "doc.bin").string());
  file.ExtendForParts(100);
  const std::string bytes(10, 'x');
  EXPECT_THROW(file.WriteAt(95, bytes.data(), 10), EWriteError);
  EXPECT_THROW(file.WriteAt(-1, bytes.data(), 1), EWriteError);
  EXPECT_NO_THROW(file.WriteAt(90, bytes.data(), 10));
}
