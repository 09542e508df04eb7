#include "net/IdBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/IdException.h"
#include "platform/Streams.h"

using namespace brondle;

namespace {

TBytes Bytes(const std::string& AText) { return TBytes(AText.begin(), AText.end()); }

// Byte i is (i * 7 + 3) mod 256, giving 3, 10, 17 and so on, with index 37 wrapping to 6. As 7 is
// odd, the sequence repeats after 256 bytes and not sooner, so content taken from a slightly wrong
// offset does not compare equal.
TBytes Pattern(size_t ACount) {
  TBytes bytes(ACount);
  for (size_t i = 0; i < ACount; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

// Records every removal the buffer reports.
struct HookLog {
  std::vector<int64_t> Counts;
  // The returned hook captures this, so the log must outlive the buffer holding the hook and must
  // stay at its address. The tests declare the log first for that reason.
  TIdBufferRemovalHook Hook() {
    return [this](TIdBuffer&, int64_t ACount) { Counts.push_back(ACount); };
  }
};

// An adapter that is not backed by a platform stream, so the buffer takes its general path.
class CollectingStream : public TIdStream {
 public:
  TBytes Written;
  int64_t ReadInto(TBytes&, int64_t, TIdShortRead, int64_t) override { return 0; }
  void WriteText(std::string_view) override {}
  // A count of -1 stands for the whole array. Any other count goes straight into iterator
  // arithmetic, so it must lie between 0 and the array's size.
  void WriteByteArray(const TBytes& ABytes, int64_t ACount) override {
    const int64_t n = ACount == -1 ? static_cast<int64_t>(ABytes.size()) : ACount;
    Written.insert(Written.end(), ABytes.begin(), ABytes.begin() + n);
  }
  void WriteTextLine(std::string_view) override {}
};

}  // namespace

TEST(BufferSearch, FindsTerminatorsFromTheStartOffset) {
  struct Case {
    const char* Content;
    const char* Needle;
    int64_t Start;
    int64_t Want;
  };
  const Case cases[] = {
      {"abc\ndef\n", "\n", 0, 3}, {"abc\ndef\n", "\n", 4, 7},
      {"abc\ndef\n", "\n", 3, 3}, {"a\rb\r\nc", "\r\n", 0, 3},  // a lone CR first does not end the search
      {"abc\r", "\r\n", 0, -1},                                 // first needle byte is the last buffered byte
      {"abcdef", "x", 0, -1},     {"abcdef", "f", 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Content) + " / start " + std::to_string(c.Start));
    TIdBuffer buffer;
    buffer.Append(Bytes(c.Content));
    EXPECT_EQ(buffer.SearchBytes(c.Needle, c.Start), c.Want);
    EXPECT_EQ(buffer.SearchBytes(Bytes(c.Needle), c.Start), c.Want);
  }
}

TEST(BufferSearch, OffsetsCountFromTheFrontAfterConsumption) {
  TIdBuffer buffer;
  buffer.Append(Bytes("line1\nline2\n"));
  // Dropping "line1\n" leaves "line2\n". Its LF was at offset 11 before the drop and is now
  // reported at 11 - 6 = 5, so callers never deal with the consumed bytes.
  buffer.DropFront(6);
  EXPECT_EQ(buffer.SearchBytes("\n"), 5);
}

TEST(BufferSearch, ChecksArgumentsOnlyWhenBytesAreBuffered) {
  TIdBuffer empty;
  // With nothing buffered the answer is -1 before the needle or the start is looked at, so a
  // reader may search a buffer that has not received anything yet.
  EXPECT_EQ(empty.SearchBytes("", -5), -1);
  EXPECT_EQ(empty.SearchBytes("\n", 99), -1);

  TIdBuffer buffer;
  buffer.Append(Bytes("abc"));
  struct Case {
    const char* Needle;
    int64_t Start;
    const char* Message;
  };
  // With three bytes buffered the valid starts are 0 to 2. A start equal to the byte count is
  // already refused, not answered with -1.
  const Case cases[] = {
      {"", 0, "Buffer terminator must be specified."},
      {"a", 3, "Buffer start position is invalid."},
      {"a", -1, "Buffer start position is invalid."},
  };
  for (const Case& c : cases) {
    try {
      buffer.SearchBytes(c.Needle, c.Start);
      // A non-fatal failure, so the remaining rows still run.
      ADD_FAILURE() << "no exception for start " << c.Start;
    } catch (const EIdException& e) {
      EXPECT_STREQ(e.what(), c.Message);
    }
  }
  EXPECT_EQ(buffer.ByteCount(), 3);
}

TEST(BufferGrowth, AppendAdoptsIntoEmptyAndAddsSlackWhenGrowing) {
  TIdBuffer buffer;
  TBytes first = Pattern(10);
  // The address is noted before the move, because afterwards the vector no longer owns this
  // storage.
  const uint8_t* storage = first.data();
  buffer.Append(std::move(first));
  EXPECT_EQ(buffer.Data(), storage);  // taken over, not copied
  EXPECT_EQ(buffer.StorageLength(), 10);

  buffer.Append(Bytes("xyz"));
  EXPECT_EQ(buffer.ByteCount(), 13);
  // Ten bytes held and three added need 13. The slack comes on top of that sum, which is what lets
  // the next append fit.
  EXPECT_EQ(buffer.StorageLength(), 10 + 3 + IdBufferSlack);
  // Room left: the next small append does not grow the storage.
  buffer.Append(Bytes("!"));
  EXPECT_EQ(buffer.StorageLength(), 10 + 3 + IdBufferSlack);
  TBytes all;
  // The storage is longer than the 14 valid bytes here, so the comparison below also proves that
  // the unused tail is cut off.
  buffer.TakeBytes(all);
  TBytes want = Pattern(10);
  want.insert(want.end(), {'x', 'y', 'z', '!'});
  EXPECT_EQ(all, want);
}

TEST(BufferGrowth, RefusesToPassTheLargestSize) {
  TIdBuffer buffer;
  // One byte already held makes a further IdBufferMaxBytes pass the limit by exactly one.
  buffer.Append(Bytes("a"));
  const char unused = 0;
  // The check comes before any byte is read or any memory is taken.
  EXPECT_THROW(buffer.AppendBytes(&unused, IdBufferMaxBytes), EIdTooMuchDataInBuffer);
  EXPECT_THROW(buffer.PrepareAppend(IdBufferMaxBytes), EIdTooMuchDataInBuffer);
  EXPECT_EQ(buffer.ByteCount(), 1);
  EXPECT_EQ(buffer.TakeText(), "a");
}

TEST(BufferConsumption, FrontReadsMoveOnlyTheHeadUntilSlackIsExceeded) {
  TIdBuffer buffer;
  buffer.Append(Pattern(3000));
  for (int i = 0; i < 20; ++i) buffer.TakeText(100);
  // Twenty reads of 100 bytes advance the head to 2000 and leave the storage alone. These numbers
  // depend on IdBufferSlack: a head of 2000 must not exceed it, and one of 2100 must.
  EXPECT_EQ(buffer.Head(), 2000);
  EXPECT_EQ(buffer.StorageLength(), 3000);
  buffer.TakeText(100);
  EXPECT_EQ(buffer.Head(), 0);
  // The 21st read brings the head to 2100, so the remaining 3000 - 2100 = 900 bytes move to index
  // 0 and the storage is cut to them plus the slack.
  EXPECT_EQ(buffer.StorageLength(), 900 + IdBufferSlack);
  const TBytes pattern = Pattern(3000);
  EXPECT_EQ(std::memcmp(buffer.Data(), pattern.data() + 2100, 900), 0);
}

TEST(BufferConsumption, DroppingPastTheSlackCompactsAndShrinks) {
  TIdBuffer buffer;
  buffer.Append(Pattern(3000));
  // A single large drop follows the same rule as many small reads: 3000 - 2049 = 951 bytes remain
  // and are moved to the front.
  buffer.DropFront(2049);
  EXPECT_EQ(buffer.Head(), 0);
  EXPECT_EQ(buffer.ByteCount(), 951);
  EXPECT_EQ(buffer.StorageLength(), 951 + IdBufferSlack);
  const TBytes pattern = Pattern(3000);
  EXPECT_EQ(std::memcmp(buffer.Data(), pattern.data() + 2049, 951), 0);
}

TEST(BufferConsumption, DroppingMoreThanBufferedReleasesAndReportsTheRequest) {
  HookLog log;
  TIdBuffer buffer(log.Hook());
  buffer.Append(Pattern(5));
  buffer.DropFront(8);
  EXPECT_EQ(buffer.ByteCount(), 0);
  EXPECT_EQ(buffer.StorageLength(), 0);
  // The hook receives the requested 8, not the 5 bytes that were there. A listener adding up these
  // counts can therefore exceed what was buffered.
  EXPECT_EQ(log.Counts, std::vector<int64_t>{8});
}

TEST(BufferTake, TakeBytesOverwritesOrAppends) {
  TIdBuffer buffer;
  buffer.Append(Bytes("abcdefgh"));
  TBytes dest(10, '.');
  buffer.TakeBytes(dest, 4, TIdTakeMode::Overwrite);
  // Overwrite starts at index 0 and keeps whatever lies beyond the taken bytes, so six of the ten
  // dots survive.
  EXPECT_EQ(dest, Bytes("abcd......"));
  buffer.TakeBytes(dest, 2, TIdTakeMode::Append);
  EXPECT_EQ(dest, Bytes("abcd......ef"));
  TBytes shorter = Bytes("z");
  buffer.TakeBytes(shorter, 2, TIdTakeMode::Overwrite);
  // When the destination is shorter than the count, overwriting grows it: one byte becomes two.
  EXPECT_EQ(shorter, Bytes("gh"));
  EXPECT_EQ(buffer.ByteCount(), 0);
}

TEST(BufferTake, ShortOfDataRaisesWithBothCountsAndKeepsTheBytes) {
  HookLog log;
  TIdBuffer buffer(log.Hook());
  buffer.Append(Bytes("abcd"));
  TBytes dest;
  try {
    buffer.TakeBytes(dest, 10);
    FAIL() << "took 10 of 4 bytes";
  } catch (const EIdNotEnoughDataInBuffer& e) {
    // The message gives the requested count first, then the available one.
    EXPECT_STREQ(e.what(), "Not enough data in buffer. (10/4)");
  }
  EXPECT_THROW(buffer.TakeText(5), EIdNotEnoughDataInBuffer);
  TMemoryStream stream;
  EXPECT_THROW(buffer.TakeToStream(stream, 5), EIdNotEnoughDataInBuffer);
  EXPECT_EQ(buffer.ByteCount(), 4);
  // A refused take is all or nothing: no byte leaves and the hook stays silent, so the caller can
  // wait for more and try again.
  EXPECT_TRUE(log.Counts.empty());
  EXPECT_EQ(buffer.TakeText(), "abcd");
}

TEST(BufferTake, ZeroCountsTouchNothingButTheStreamTakeReportsZero) {
  HookLog log;
  TIdBuffer buffer(log.Hook());
  buffer.Append(Bytes("abc"));
  TBytes dest = Bytes("keep");
  EXPECT_EQ(buffer.TakeText(0), "");
  buffer.TakeBytes(dest, 0);
  EXPECT_TRUE(log.Counts.empty());
  EXPECT_EQ(dest, Bytes("keep"));

  CollectingStream adapter;
  buffer.TakeToStream(adapter, 0);
  // Unlike the text and byte takes, a stream take of zero still calls the hook, once, with 0.
  EXPECT_EQ(log.Counts, std::vector<int64_t>{0});
  EXPECT_TRUE(adapter.Written.empty());
  EXPECT_EQ(buffer.ByteCount(), 3);
}

TEST(BufferTake, WholeBufferIntoAnEmptyArrayHandsOverTheStorage) {
  HookLog log;
  TIdBuffer buffer(log.Hook());
  buffer.Append(Pattern(100));
  const uint8_t* storage = buffer.Data();
  TBytes dest;
  buffer.TakeBytes(dest);
  // An equal address shows that the storage itself changed hands instead of being copied. The
  // buffer is left without storage and still reports the removal.
  EXPECT_EQ(dest.data(), storage);
  EXPECT_EQ(dest, Pattern(100));
  EXPECT_EQ(buffer.StorageLength(), 0);
  EXPECT_EQ(log.Counts, std::vector<int64_t>{100});
}

TEST(BufferTake, StreamsReceiveTheFrontBytesWhateverTheAdapter) {
  const TBytes pattern = Pattern(5000);
  for (bool platformBacked : {true, false}) {
    SCOPED_TRACE(platformBacked ? "platform stream adapter" : "other adapter");
    HookLog log;
    TIdBuffer buffer(log.Hook());
    buffer.Append(pattern);
    buffer.DropFront(1000);  // the valid bytes no longer start at index 0

    TMemoryStream memory;
    TIdStreamVCL vcl(memory);
    CollectingStream other;
    TIdStream& adapter = platformBacked ? static_cast<TIdStream&>(vcl) : other;
    buffer.TakeToStream(adapter, 1500);
    buffer.TakeToStream(adapter);

    TBytes written = platformBacked ? TBytes(memory.Memory(), memory.Memory() + memory.Size()) : other.Written;
    EXPECT_EQ(written, TBytes(pattern.begin() + 1000, pattern.end()));
    EXPECT_EQ(log.Counts, (std::vector<int64_t>{1000, 1500, 2500}));
    EXPECT_EQ(buffer.StorageLength(), 0);
  }
}

TEST(BufferReceive, PreparedRoomTakesOnlyWhatArrived) {
  TIdBuffer buffer;
  buffer.Append(Bytes("head:"));
  uint8_t* room = buffer.PrepareAppend(100);
  std::memcpy(room, "body", 4);
  // Room for 100 bytes was prepared, but the content grows by the committed 4, so the 96 unwritten
  // bytes stay out of the view.
  buffer.CommitAppend(4);
  EXPECT_EQ(buffer.View(), "head:body");

  TIdBuffer idle;
  idle.PrepareAppend(4096);
  idle.CommitAppend(0);  // the peer sent nothing
  // Committing nothing into an otherwise empty buffer leaves no storage length behind.
  EXPECT_EQ(idle.StorageLength(), 0);
}

TEST(BufferReceive, StorageKeptFromEarlierReceiptsNeverShowsInWhatIsTaken) {
  // Each way of taking a whole receipt out, after a larger receipt left its storage behind.
  enum class Take { IntoEmptyArray, AsText, IntoStream, AfterPlainAppend };
  for (Take take : {Take::IntoEmptyArray, Take::AsText, Take::IntoStream, Take::AfterPlainAppend}) {
    SCOPED_TRACE(static_cast<int>(take));
    TIdBuffer buffer;
    // The first receipt is all 'x', so a stale byte leaking into a later take would be visible
    // next to "abc".
    std::memset(buffer.PrepareAppend(4096), 'x', 4096);
    buffer.CommitAppend(4096);
    EXPECT_EQ(buffer.TakeText().size(), 4096u);
    EXPECT_EQ(buffer.StorageLength(), 0);

    if (take == Take::AfterPlainAppend) {
      buffer.AppendText("abc");
      EXPECT_EQ(buffer.StorageLength(), 3);
    } else {
      std::memcpy(buffer.PrepareAppend(4096), "abc", 3);
      buffer.CommitAppend(3);
      // The length again covers the prepared 4096 bytes plus slack although three were committed,
      // so each take below must go by the byte count.
      EXPECT_EQ(buffer.StorageLength(), 4096 + IdBufferSlack);
    }
    TBytes taken;
    if (take == Take::AsText) {
      const std::string text = buffer.TakeText();
      taken.assign(text.begin(), text.end());
    } else if (take == Take::IntoStream) {
      CollectingStream stream;
      buffer.TakeToStream(stream);
      taken = stream.Written;
    } else {
      buffer.TakeBytes(taken);
    }
    EXPECT_EQ(taken, Bytes("abc"));
    EXPECT_EQ(buffer.StorageLength(), 0);
  }
}
