#include "core/IdGlobal.h"

#include <gtest/gtest.h>

#include "core/IdException.h"
#include "platform/Errors.h"

using namespace brondle;

namespace {

TBytes Seq(size_t N) {
  TBytes Result(N);
  for (size_t I = 0; I < N; ++I) Result[I] = static_cast<uint8_t>(I);
  return Result;
}

// Accepts only a few bytes, then reports that it wrote nothing.
class TFullStream : public TMemoryStream {
 public:
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    // The limit is four bytes in total. A first write of 10 passes on 4; after that Room is 0 and
    // nothing more goes in.
    const int64_t Room = 4 - Size();
    return TMemoryStream::Write(ABuffer, ACount < Room ? ACount : (Room > 0 ? Room : 0));
  }
};

}  // namespace

TEST(StreamAdapter, ReadIntoToTheEndLeavesTheStreamAtItsEnd) {
  TStringStream Source(std::string(30, 'x') + "0123456789");
  Source.SetPosition(30);
  TIdStreamVCL Adapter(Source);
  TBytes Bytes;
  // From position 30 of 40 bytes, -1 reads the last 10 and sizes the empty array to fit.
  EXPECT_EQ(Adapter.ReadInto(Bytes, -1, TIdShortRead::Raises, 0), 10);
  EXPECT_EQ(TextFromBytes(Bytes), "0123456789");
  EXPECT_EQ(Source.Position(), 40);
  // At the end, -1 asks for zero bytes, so reading none is not a short read and does not raise.
  EXPECT_EQ(Adapter.ReadInto(Bytes, -1, TIdShortRead::Raises, 0), 0);
  EXPECT_EQ(Bytes.size(), 10u);  // never shortened
}

TEST(StreamAdapter, ReadIntoPlacesBytesAtTheOffset) {
  TStringStream Source("abcdef");
  TIdStreamVCL Adapter(Source);
  TBytes Bytes{'1', '2', '3', '4', '5', '6', '7', '8'};
  EXPECT_EQ(Adapter.ReadInto(Bytes, 3, TIdShortRead::Raises, 2), 3);
  EXPECT_EQ(TextFromBytes(Bytes), "12abc678");
  TBytes Short{'z'};
  // The array grows to offset plus count, 3 + 2 = 5. The gap is filled with zeros, and reading
  // goes on at "d", where the previous call stopped.
  EXPECT_EQ(Adapter.ReadInto(Short, 2, TIdShortRead::Raises, 3), 2);
  EXPECT_EQ(Short, (TBytes{'z', 0, 0, 'd', 'e'}));
}

TEST(StreamAdapter, ShortReadFailsOnlyWhenAsked) {
  TStringStream Source("abcd");
  Source.SetPosition(1);
  TIdStreamVCL Adapter(Source);
  TBytes Bytes;
  try {
    // Three bytes remain after position 1, so a request for five comes up short.
    Adapter.ReadInto(Bytes, 5, TIdShortRead::Raises, 0);
    FAIL() << "nothing raised";
  } catch (const EIdException& E) {
    EXPECT_STREQ(E.what(), "Not enough bytes read from stream.");
  }
  // What was read stays, and the position has moved past it.
  ASSERT_EQ(Bytes.size(), 5u);
  EXPECT_EQ(TextFromBytes(Bytes, 0, 3), "bcd");
  EXPECT_EQ(Source.Position(), 4);

  Source.SetPosition(2);
  TBytes More;
  // The same shortage answers 2 here, and only the first two bytes of the array come from the
  // stream.
  EXPECT_EQ(Adapter.ReadInto(More, 5, TIdShortRead::Answers, 0), 2);
  EXPECT_EQ(TextFromBytes(More, 0, 2), "cd");
}

TEST(StreamAdapter, WritesTextLinesAndArrays) {
  TMemoryStream Target;
  TIdStreamVCL Adapter(Target);
  Adapter.WriteText("GET / HTTP/1.1");
  Adapter.WriteText("");
  Adapter.WriteTextLine("");
  Adapter.WriteTextLine("Host: a");
  Adapter.WriteByteArray(TBytes{'x', 'y', 'z'}, 2);
  Adapter.WriteByteArray(TBytes{'1', '2'}, 10);
  Adapter.WriteByteArray(TBytes{'3', '4'}, -1);
  Adapter.WriteByteArray(TBytes{'5'}, 0);
  Adapter.WriteByteArray(TBytes{}, -1);
  EXPECT_EQ(std::string(Target.Memory(), static_cast<size_t>(Target.Size())), "GET / HTTP/1.1\r\nHost: a\r\nxy1234");
  EXPECT_EQ(Adapter.Position(), Target.Size());
}

TEST(StreamAdapter, IncompleteWriteRaisesThePlatformError) {
  TFullStream Target;
  TIdStreamVCL Adapter(Target);
  // Only 4 of the 10 bytes fit, and the adapter must raise rather than return with part of the
  // data written.
  EXPECT_THROW(Adapter.WriteByteArray(Seq(10), -1), EWriteError);
}

TEST(StreamAdapter, PositionAndSizeReachTheWrappedStream) {
  TMemoryStream Target;
  TIdStreamVCL Adapter(Target);
  Adapter.SetSize(8);
  EXPECT_EQ(Target.Size(), 8);
  Adapter.SetPosition(5);
  EXPECT_EQ(Target.Position(), 5);
  EXPECT_EQ(Adapter.Size(), 8);
  // Built from a reference, the adapter does not own the stream, so Target must outlive it.
  EXPECT_FALSE(Adapter.OwnsStream());
  EXPECT_EQ(&Adapter.VCLStream(), &Target);
}

TEST(StreamAdapter, OwnedStreamLivesAsLongAsTheAdapter) {
  // Handing over a unique_ptr makes the adapter the owner.
  auto Adapter = std::make_unique<TIdStreamVCL>(std::make_unique<TIdStringStream>("owned"));
  EXPECT_TRUE(Adapter->OwnsStream());
  TBytes Bytes;
  EXPECT_EQ(Adapter->ReadInto(Bytes, -1), 5);
  Adapter.reset();  // the sanitizer build reports a leak if the stream was not destroyed
}

TEST(ReadTextFromStream, ReturnsExactlyTheBytesRead) {
  TStringStream Source(std::string("a\0bcdef", 7));
  EXPECT_EQ(ReadTextFromStream(Source, 0), "");
  EXPECT_EQ(Source.Position(), 0);
  EXPECT_EQ(ReadTextFromStream(Source, 3), std::string("a\0b", 3));
  // The largest count is cut to the four bytes left after the first three.
  EXPECT_EQ(ReadTextFromStream(Source, IdMaxInt), "cdef");
  EXPECT_EQ(ReadTextFromStream(Source, 5), "");
  Source.SetPosition(0);
  EXPECT_EQ(ReadTextFromStream(Source, Source.Size()).size(), 7u);
}

TEST(StringStream, StartsAtZeroOverTheStringsBytes) {
  // The explicit length keeps the NUL byte, which counts toward the size of 3.
  TIdStringStream Stream(std::string("x\0y", 3));
  EXPECT_EQ(Stream.Position(), 0);
  EXPECT_EQ(Stream.Size(), 3);
}
