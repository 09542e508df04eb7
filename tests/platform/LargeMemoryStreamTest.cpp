/*
 * Holds the large memory stream to the behaviour of the plain one. A long random run applies the
 * same operations to both and compares size and position after each step, and the full contents at
 * the end. The other tests aim at what a change of storage puts at risk: old bytes showing up
 * again after a shrink, and data lost when growth is refused.
 */
#include "platform/Streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <random>
#include <string>

#include "platform/Errors.h"

using namespace brondle;

namespace {

std::string Contents(TLargeMemoryStream& AStream) { return std::string(AStream.View()); }
std::string Contents(TMemoryStream& AStream) { return std::string(AStream.Memory(), AStream.Size()); }

}  // namespace

// The large stream must be a drop-in for the plain one: the same operations give the same
// sizes, positions and bytes, also across the switch from heap storage to a mapping.
TEST(LargeMemoryStream, BehavesAsTheMemoryStreamUnderTheSameOperations) {
  // The fixed seed gives the same operations on every run, so a failing step number can be
  // reproduced.
  std::mt19937_64 rng(20261215);
  TLargeMemoryStream large;
  TMemoryStream plain;
  std::string chunk;
  int64_t peak = 0;
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const int kind = static_cast<int>(rng() % 10);
    if (kind < 6) {
      // Mostly appends, some of them big, so the storage crosses the mapping threshold.
      const size_t n = rng() % 8 == 0 ? 300000 + rng() % 400000 : rng() % 5000;
      chunk.resize(n);
      for (char& c : chunk) c = static_cast<char>(rng());
      EXPECT_EQ(large.Write(chunk.data(), static_cast<int64_t>(n)), plain.Write(chunk.data(), static_cast<int64_t>(n)));
    } else if (kind < 8) {
      // The target may lie up to 99 bytes past the end, so that a later write has to fill a gap.
      // The added 100 also keeps the divisor above zero while the stream is empty.
      const int64_t to = static_cast<int64_t>(rng() % static_cast<uint64_t>(plain.Size() + 100));
      EXPECT_EQ(large.Seek(to, soBeginning), plain.Seek(to, soBeginning));
    } else if (kind < 9) {
      const int64_t size = static_cast<int64_t>(rng() % static_cast<uint64_t>(plain.Size() + 20000));
      large.SetSize(size);
      plain.SetSize(size);
    } else {
      // The two buffers start with different letters, so a byte that is counted as read but never
      // stored shows up as a difference.
      std::string a(1000, 'a'), b(1000, 'b');
      const int64_t got = large.Read(a.data(), 1000);
      EXPECT_EQ(got, plain.Read(b.data(), 1000));
      EXPECT_EQ(a.substr(0, static_cast<size_t>(got)), b.substr(0, static_cast<size_t>(got)));
    }
    ASSERT_EQ(large.Size(), plain.Size());
    ASSERT_EQ(large.Position(), plain.Position());
    peak = std::max(peak, large.Size());
  }
  // Without this check the run could pass on heap storage alone and prove nothing about the
  // mapping.
  EXPECT_GT(peak, static_cast<int64_t>(IdLargeBlockThreshold));
  EXPECT_EQ(Contents(large), Contents(plain));
}

TEST(LargeMemoryStream, RegrowingAfterAShrinkGivesZerosNotOldBytes) {
  const std::string big(3 << 20, 'x');  // mapped storage
  // One shrink leaves 10 bytes, the other 2 MiB of the original 3 MiB, so zero-filling is tested
  // after both a deep and a mild cut.
  for (const int64_t keep : {int64_t{10}, int64_t{2} << 20}) {
    SCOPED_TRACE(keep);
    TLargeMemoryStream s;
    s.WriteBuffer(big.data(), static_cast<int64_t>(big.size()));
    s.SetSize(keep);
    s.SetSize(keep + 5);
    EXPECT_EQ(Contents(s).substr(static_cast<size_t>(keep)), std::string(5, '\0'));
    s.SetSize(keep);
    s.SetPosition(keep + 3);  // a write past the end fills the gap with zeros
    s.WriteBuffer("!", 1);
    EXPECT_EQ(Contents(s).substr(static_cast<size_t>(keep)), std::string("\0\0\0!", 4));
  }
}

TEST(LargeMemoryStream, RefusedGrowthFailsCleanlyAndKeepsTheBytes) {
  TLargeMemoryStream s;
  s.WriteBuffer("kept", 4);
  EXPECT_THROW(s.SetSize(INT64_MAX / 2), std::bad_alloc);
  s.SetPosition(INT64_MAX - 2);
  // Moving the position allocates nothing, so only the write fails. Its end would be INT64_MAX - 2
  // + 3, one more than int64_t can hold, so the sum must be checked before it is used as a size.
  EXPECT_THROW(s.WriteBuffer("abc", 3), std::bad_alloc);
  EXPECT_EQ(s.Size(), 4);
  EXPECT_EQ(Contents(s), "kept");
  EXPECT_THROW(s.SetSize(-1), EStreamError);
  s.Clear();
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Position(), 0);
}
