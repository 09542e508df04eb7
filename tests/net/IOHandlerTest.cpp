/*
 * Checks the reading, writing, disconnect and intercept rules of the handler base over an
 * in-memory transport, where no network timing gets in the way. A test opens the handler, queues
 * receipts or timeouts as the incoming side, calls a reader, and looks at the result and at what
 * stayed in the input buffer. Each fill takes in one queued receipt, and once the queue is empty
 * the transport reports the peer's close unless CloseWhenDrained is false. Outgoing bytes land in
 * Sent, one entry per send, so tests can check how writes were grouped as well as what they held.
 */
#include "net/IdIOHandler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/IdException.h"
#include "platform/StringList.h"
#include "platform/Streams.h"
#include "support/MemoryIOHandler.h"

using namespace brondle;
using brondle::test::TMemoryIOHandler;

namespace {

// Delivers the input whole, then split at every offset, then byte by byte (a reader that
// only works when a line arrives in one piece fails one of these).
template <class Check>
void Grind(const std::string& input, Check check) {
  // An input of n bytes, for n of at least 1, gives n + 1 deliveries: one whole, n - 1 cut in two,
  // one bytewise. "a;b" gives four. An empty input gives two, one with an empty receipt and one
  // with no receipt.
  std::vector<std::vector<std::string>> ways;
  ways.push_back({input});
  for (std::size_t cut = 1; cut < input.size(); ++cut) ways.push_back({input.substr(0, cut), input.substr(cut)});
  std::vector<std::string> bytewise;
  for (char c : input) bytewise.emplace_back(1, c);
  ways.push_back(bytewise);
  for (const auto& receipts : ways) {
    SCOPED_TRACE(testing::Message() << "in " << receipts.size() << " receipt(s)");
    // A new handler for each delivery, so no buffer, setting or closed state carries over from the
    // one before.
    TMemoryIOHandler h;
    h.OpenHandler();
    for (const auto& r : receipts) h.AddReceipt(r);
    // The check gets an open handler with everything queued and nothing read yet. It runs once per
    // delivery, so it must not depend on how many receipts there are.
    check(h);
  }
}

std::string Buffered(TMemoryIOHandler& h) {
  // Takes the bytes out as well as returning them, so a second call gives only what arrived since.
  // A handler without a buffer counts as empty.
  TIdBuffer* in = h.InputBuffer();
  if (!in) return {};
  std::string all = in->TakeText(-1);
  return all;
}

struct LineCase {
  const char* input;
  const char* terminator;
  const char* line;
  // All that follows the terminator, which the read must leave for the next reader.
  const char* rest;
};
// One CR before the terminator is dropped only when the line ends in LF: "abc\r\r\n" gives
// "abc\r", and with ";" as terminator "a\r;" keeps its CR.
const LineCase kLines[] = {
    {"abc\r\nz", "\n", "abc", "z"},   {"abc\r\r\nz", "\n", "abc\r", "z"},
    {"abc\nz", "\n", "abc", "z"},     {"\r\n", "\n", "", ""},
    {"a;b", ";", "a", "b"},           {"a\r;b", ";", "a\r", "b"},
    {"ab\r\ncd", "\r\n", "ab", "cd"},  // a two-byte terminator split across receipts
    {"x\r\n", "", "x", ""},            // an empty terminator means LF
};

TEST(IOHandlerReadLine, DropsTheTerminatorAndOneCrWhereverTheBytesSplit) {
  for (const auto& c : kLines) {
    SCOPED_TRACE(testing::Message() << "input " << testing::PrintToString(std::string(c.input)));
    Grind(c.input, [&](TMemoryIOHandler& h) {
      // In the bytewise delivery of "abc\r\nz" the CR is already buffered when the LF arrives, and
      // it must be dropped all the same.
      EXPECT_EQ(h.ReadLine(c.terminator), c.line);
      // Bytes after the terminator stay buffered (or still wait in the transport).
      std::string rest = Buffered(h);
      // What was not needed for the line may still be queued, so the loop takes in one receipt
      // after another until a fill brings nothing.
      while (h.FillInputBuffer(TIdOnDisconnect::Quiet, TimeoutFromSetting, TIdOnTimeout::Quiet) > 0)
        rest += Buffered(h);
      EXPECT_EQ(rest, c.rest);
    });
  }
}

TEST(IOHandlerReadLine, MaxLineLengthFailsOrSplits) {
  {  // exactly the maximum is accepted
    TMemoryIOHandler h;
    h.OpenHandler();
    h.MaxLineLength = 4;
    h.AddReceipt("abcd\n");
    // The limit counts the line without its terminator: four characters pass a maximum of 4
    // although five bytes came in.
    EXPECT_EQ(h.ReadLine(), "abcd");
  }
  Grind("abcde\n", [](TMemoryIOHandler& h) {
    h.MaxLineLength = 4;
    EXPECT_THROW(h.ReadLine(), EIdReadLnMaxLineLengthExceeded);
    // The fifth byte is what proves the line too long. Bytewise, the read fails with exactly 5
    // bytes buffered; delivered whole, all 6 are there.
    EXPECT_GE(h.InputBuffer()->ByteCount(), 5);  // nothing was taken
  });
  Grind("abcde\n", [](TMemoryIOHandler& h) {
    h.MaxLineLength = 4;
    h.MaxLineAction = maSplit;
    const TIdLineRead first = h.ReadLineWithEnd();
    EXPECT_EQ(first.Line, "abcd");
    // The end value tells a piece cut at the maximum from a real line. A caller that looks only at
    // the text cannot see the difference.
    EXPECT_EQ(first.End, TIdLineEnd::Split);
    const TIdLineRead second = h.ReadLineWithEnd();
    // The rest of the same line comes next, and its LF makes it a whole one: "abcde" is read as
    // "abcd" and "e".
    EXPECT_EQ(second.Line, "e");
    EXPECT_EQ(second.End, TIdLineEnd::Whole);
  });
  {  // a per-call maximum overrides the setting
    TMemoryIOHandler h;
    h.OpenHandler();
    h.AddReceipt("abcdef\n");
    // No maximum is set on the handler here, so the 3 in the call is what rejects the six
    // characters.
    EXPECT_THROW(h.ReadLine("\n", TimeoutFromSetting, 3), EIdReadLnMaxLineLengthExceeded);
  }
}

TEST(IOHandlerReadLine, SplitsAnOverlongBufferWithoutWaitingForMore) {
  TMemoryIOHandler h;
  h.OpenHandler();
  h.MaxLineLength = 4;
  h.MaxLineAction = maSplit;
  h.AddReceipt("abcdefgh");
  // Without a close to end it, a read that wanted the terminator before splitting would find
  // nothing more to take in.
  h.CloseWhenDrained = false;
  EXPECT_EQ(h.ReadLine(), "abcd");
  EXPECT_EQ(h.FillCalls, 1);  // the one receipt; no further wait
  // Eight bytes arrived and four were returned. The other four wait for the next read.
  EXPECT_EQ(h.InputBuffer()->ByteCount(), 4);
}

TEST(IOHandlerReadLine, PeerClosingMidLineRaisesAndKeepsThePartialLine) {
  TMemoryIOHandler h;
  h.OpenHandler();
  std::vector<std::string> statuses;
  h.OnStatus = [&](TObject*, TIdStatus, const std::string& text) { statuses.push_back(text); };
  h.AddReceipt("1234");
  h.AddReceipt("567");
  // Both receipts are taken in, then the close is met with no LF seen. The exception must not cost
  // the caller the seven bytes.
  EXPECT_THROW(h.ReadLine(), EIdConnClosedGracefully);
  EXPECT_EQ(h.InputBuffer()->ByteCount(), 7);
  EXPECT_FALSE(h.IsOpen());
  EXPECT_EQ(statuses, std::vector<std::string>{"Disconnected."});
  // Buffered bytes keep the closed connection readable until they are taken.
  EXPECT_TRUE(h.IsConnected());
  EXPECT_EQ(h.TakeBufferedText(), "1234567");
  EXPECT_FALSE(h.IsConnected());
}

// A close before the terminator ends a line read the way a split or a timeout does, as a
// value: the line is empty, its bytes stay buffered, the disconnect is reported once, and
// asking again gives the same end, wherever the receipts split the input.
TEST(IOHandlerReadLine, ACloseBeforeTheTerminatorIsAnEndOfItsOwn) {
  struct Case {
    const char* input;
    const char* wholeFirst;  // a line that comes whole before the close, if any
    // The bytes left in the buffer after the close: for "ab\r\ncd" the first line is taken and the
    // 2 bytes of "cd" stay.
    int64_t kept;
  };
  const Case cases[] = {
      {.input = "", .wholeFirst = nullptr, .kept = 0},
      {.input = "1234567", .wholeFirst = nullptr, .kept = 7},
      {.input = "ab\r\ncd", .wholeFirst = "ab", .kept = 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // Covers a close after one, two or many receipts. The empty input also covers a close before a
    // single byte has come.
    Grind(c.input, [&](TMemoryIOHandler& h) {
      std::vector<std::string> statuses;
      h.OnStatus = [&](TObject*, TIdStatus, const std::string& text) { statuses.push_back(text); };
      if (c.wholeFirst) {
        const TIdLineRead first = h.ReadLineWithEnd();
        EXPECT_EQ(first.Line, c.wholeFirst);
        EXPECT_EQ(first.End, TIdLineEnd::Whole);
      }
      const TIdLineRead closed = h.ReadLineWithEnd();
      EXPECT_EQ(closed.Line, "");
      EXPECT_EQ(closed.End, TIdLineEnd::Closed);
      EXPECT_EQ(h.InputBuffer()->ByteCount(), c.kept);
      EXPECT_FALSE(h.IsOpen());
      // Asked again on a handler that is already closed. The status list below must still hold one
      // entry, so this call may not report the disconnect a second time.
      EXPECT_EQ(h.ReadLineWithEnd().End, TIdLineEnd::Closed);
      EXPECT_EQ(statuses, std::vector<std::string>{"Disconnected."});
    });
  }
}

// Every transport (socket, TLS, the doubles) leaves the decision to the handler base; these
// rows run it over the in-memory transport.
struct DisconnectCase {
  const char* what;
  bool peerClosed = false;    // the transport has reported the peer's close
  bool closedByUs = false;    // or the handler was closed from this side
  const char* buffered = "";  // bytes still unread
  TIdOnDisconnect onDisconnect = TIdOnDisconnect::Raise;
  // Whether unread bytes hold off the exception. Counts suits a caller that can go on with what is
  // buffered; Ignored suits one that has found those bytes too few.
  TIdBufferedInput input = TIdBufferedInput::Counts;
  bool raises;
  // Expected only when the peer closed. Closing from this side gives no such status.
  bool reportsDisconnected;
  bool connectedAfter;
};
// Read together, the rows say: an open connection does not raise; a closed one raises unless the
// caller asked quietly or unread bytes count. Compare "peer closed, bytes left" with "peer closed,
// bytes not enough", which differ only in the input setting.
const DisconnectCase kDisconnects[] = {
    {.what = "open",
     .input = TIdBufferedInput::Ignored,
     .raises = false,
     .reportsDisconnected = false,
     .connectedAfter = true},
    {.what = "open with bytes",
     .buffered = "ab",
     .input = TIdBufferedInput::Ignored,
     .raises = false,
     .reportsDisconnected = false,
     .connectedAfter = true},
    {.what = "peer closed, asked quietly",
     .peerClosed = true,
     .onDisconnect = TIdOnDisconnect::Quiet,
     .raises = false,
     .reportsDisconnected = true,
     .connectedAfter = false},
    {.what = "peer closed", .peerClosed = true, .raises = true, .reportsDisconnected = true, .connectedAfter = false},
    {.what = "peer closed, bytes left",
     .peerClosed = true,
     .buffered = "ab",
     .raises = false,
     .reportsDisconnected = true,
     .connectedAfter = true},
    {.what = "peer closed, bytes not enough",
     .peerClosed = true,
     .buffered = "ab",
     .input = TIdBufferedInput::Ignored,
     .raises = true,
     .reportsDisconnected = true,
     .connectedAfter = true},
    {.what = "closed here", .closedByUs = true, .raises = true, .reportsDisconnected = false, .connectedAfter = false},
    {.what = "closed here, bytes left",
     .closedByUs = true,
     .buffered = "ab",
     .raises = false,
     .reportsDisconnected = false,
     .connectedAfter = true},
};

TEST(IOHandlerDisconnect, OneRuleDecidesWhenTheConnectionIsGone) {
  for (const DisconnectCase& c : kDisconnects) {
    SCOPED_TRACE(c.what);
    TMemoryIOHandler h;
    // Keeps the transport from reporting a close by itself, so only the row's own flags decide how
    // the connection ends.
    h.CloseWhenDrained = false;
    h.OpenHandler();
    if (*c.buffered) {
      h.AddReceipt(c.buffered);
      // The bytes must be in the buffer before the close is marked, since the rule looks at unread
      // input and not at what is still queued.
      h.FillInputBuffer(TIdOnDisconnect::Quiet, TimeoutFromSetting, TIdOnTimeout::Quiet);
    }
    int disconnected = 0;
    // Attached before the close on either side, so a status sent by CloseHandler itself would be
    // counted too.
    h.OnStatus = [&](TObject*, TIdStatus AStatus, const std::string&) { disconnected += AStatus == stDisconnected; };
    if (c.peerClosed) h.MarkPeerClosed();
    if (c.closedByUs) h.CloseHandler();
    if (c.raises) {
      EXPECT_THROW(h.DetectDisconnect(c.onDisconnect, c.input), EIdConnClosedGracefully);
    } else {
      EXPECT_NO_THROW(h.DetectDisconnect(c.onDisconnect, c.input));
    }
    // Even the quiet call closes the handler after a peer close. Quiet holds back the exception,
    // not the closing.
    EXPECT_EQ(h.IsOpen(), !c.peerClosed && !c.closedByUs);
    EXPECT_EQ(disconnected, c.reportsDisconnected ? 1 : 0);
    EXPECT_EQ(h.IsConnected(), c.connectedAfter);
    // IsConnected has just run on the same handler, and asking must not send the status again.
    EXPECT_EQ(disconnected, c.reportsDisconnected ? 1 : 0) << "reported again";
  }
}

TEST(IOHandlerReadLine, TimeoutsGiveAnEmptyLineOrRaise) {
  {  // an explicit timeout answers the empty text and keeps the bytes
    TMemoryIOHandler h;
    h.OpenHandler();
    h.AddReceipt("par");
    h.AddTimeout();
    // The first receipt brings "par" and the queued timeout ends the wait. The next read then
    // joins it with "t\n" to give "part", so a timed-out read can simply be repeated.
    const TIdLineRead waited = h.ReadLineWithEnd("\n", 100);
    EXPECT_EQ(waited.Line, "");
    EXPECT_EQ(waited.End, TIdLineEnd::TimedOut);
    h.AddReceipt("t\n");
    const TIdLineRead whole = h.ReadLineWithEnd();
    EXPECT_EQ(whole.Line, "part");
    EXPECT_EQ(whole.End, TIdLineEnd::Whole);
  }
  {  // a line completed by the wait that ran past the limit is still answered
    TMemoryIOHandler h;
    h.OpenHandler();
    h.AddReceipt("ab");
    h.AddDelayedReceipt("c\n", 80);
    // The second receipt takes 80 ms against a limit of 50. The buffer has to be searched again
    // before the limit is applied, or a complete line would be reported as a timeout.
    const TIdLineRead late = h.ReadLineWithEnd("\n", 50);
    EXPECT_EQ(late.Line, "abc");
    EXPECT_EQ(late.End, TIdLineEnd::Whole);
  }
  {  // the handler's ReadTimeout raises
    TMemoryIOHandler h;
    h.OpenHandler();
    h.ReadTimeout = 50;
    h.AddTimeout();
    // No timeout is passed, so the setting of 50 applies, and that one raises.
    EXPECT_THROW(h.ReadLine(), EIdReadTimeout);
  }
}

TEST(IOHandlerReadLine, FirstNonBlankLineSkipsBlankLinesAndTrims) {
  TMemoryIOHandler h;
  h.OpenHandler();
  h.AddReceipt("\r\n  \t\r\n  220 ready \r\n");
  // The lines are empty, then blanks with a tab, then the text. White space alone counts as blank,
  // and the third line is within the limit of 5.
  EXPECT_EQ(h.ReadFirstNonBlankLine(5), "220 ready");
  h.AddReceipt("\n\n\nlate\n");
  // The limit of 2 is spent on blank lines before "late" is reached. An empty result therefore
  // means that no text was found within the limit.
  EXPECT_EQ(h.ReadFirstNonBlankLine(2), "");
}

TEST(IOHandlerReadBytes, ByteRunsAndInt32) {
  TMemoryIOHandler h;
  h.OpenHandler();
  // The lengths are given because the text holds zero bytes, which would otherwise end it at once.
  h.AddReceipt(std::string("\x00\x00", 2));
  h.AddReceipt(std::string("\x01\x02xyz", 5));
  // The four bytes come in two receipts, so the read has to wait for the second. In network order
  // 00 00 01 02 is 1 * 256 + 2 = 258.
  EXPECT_EQ(h.ReadInt32(TIdByteOrder::Network), 258);
  TBytes out{'>'};
  h.ReadByteRun(out, 2, TIdTakeMode::Append);
  EXPECT_EQ(std::string(out.begin(), out.end()), ">xy");
  h.CloseWhenDrained = false;
  // Only "z" is left in the buffer, so one byte replaces the ">" and the array keeps its length of
  // three.
  h.ReadByteRun(out, -1, TIdTakeMode::Overwrite);         // all that has arrived, without waiting
  EXPECT_EQ(std::string(out.begin(), out.end()), "zxy");  // not appended: overwrites the front
  TBytes more;
  h.CloseWhenDrained = true;
  // The buffer is empty by now, and with the flag back on the next fill meets the close.
  EXPECT_THROW(h.ReadByteRun(more, 1, TIdTakeMode::Append), EIdConnClosedGracefully);
}

// A stream that remembers the largest size anyone gave it.
class SizeWatchingStream : public TMemoryStream {
 public:
  // Notes the size before passing it on, so a large size that is cut back later still shows in
  // MaxSize.
  void SetSize(int64_t ANewSize) override {
    if (ANewSize > MaxSize) MaxSize = ANewSize;
    TMemoryStream::SetSize(ANewSize);
  }
  int64_t MaxSize = 0;
};

TEST(IOHandlerReadToStream, UntilCloseAppendsBufferedBytesThenTheRest) {
  TMemoryIOHandler h;
  h.OpenHandler();
  h.AddReceipt("HEAD\nbody-");
  h.AddReceipt("part-");
  h.AddReceipt("end");
  EXPECT_EQ(h.ReadLine(), "HEAD");
  TMemoryStream target;
  // Leaves the position at 10, the end of the stream, and the body must be written from there
  // without touching these bytes.
  target.Write("0123456789", 10);
  TIdStreamVCL adapter(target);
  h.ReadToStream(adapter, -1, TIdReadEnd::AtClose);
  // The body is "body-", "part-" and "end", 5 + 5 + 3 = 13 bytes, of which the first five were
  // buffered along with the header line.
  EXPECT_EQ(target.Size(), 10 + 13);
  EXPECT_EQ(target.Position(), 23);
  EXPECT_EQ(std::string(target.Memory(), 23), "0123456789body-part-end");
}

TEST(IOHandlerReadToStream, CountedReadTakesExactlyTheCount) {
  TMemoryIOHandler h;
  h.OpenHandler();
  h.AddReceipt(std::string(6000, 'a'));
  // Puts all 6000 bytes in the buffer first, so the counted read is served from there and must
  // leave the last 1000.
  h.FillInputBuffer(TIdOnDisconnect::Quiet, TimeoutFromSetting, TIdOnTimeout::Quiet);
  TMemoryStream target;
  TIdStreamVCL adapter(target);
  h.ReadToStream(adapter, 5000, TIdReadEnd::AtCount);
  EXPECT_EQ(target.Size(), 5000);
  EXPECT_EQ(h.InputBuffer()->ByteCount(), 1000);

  // The rest of a counted body arrives in pieces after the buffered part.
  TMemoryIOHandler p;
  p.OpenHandler();
  p.AddReceipt("abc");
  p.FillInputBuffer(TIdOnDisconnect::Quiet, TimeoutFromSetting, TIdOnTimeout::Quiet);
  // Ten bytes are made up of 3 buffered, 4 arriving singly and 3 from the last receipt, which has
  // to be split: "hij" is taken and "-next" stays.
  p.AddBytewise("defg");
  p.AddReceipt("hij-next");
  TMemoryStream body;
  TIdStreamVCL bodyAdapter(body);
  p.ReadToStream(bodyAdapter, 10, TIdReadEnd::AtCount);
  EXPECT_EQ(std::string(body.Memory(), static_cast<std::size_t>(body.Size())), "abcdefghij");
  EXPECT_EQ(p.TakeBufferedText(), "-next");
}

TEST(IOHandlerReadToStream, OnlyAPrefixedReadTakesTheCountFromTheWire) {
  TMemoryIOHandler h;
  h.OpenHandler();
  // A four-byte length of 3 in network order, then four bytes of data, one more than the length
  // covers.
  h.AddReceipt(std::string("\x00\x00\x00\x03xyzw", 8));
  TMemoryStream target;
  TIdStreamVCL adapter(target);
  // A counted read without a count reads nothing: no prefix is taken unasked.
  h.ReadToStream(adapter, -1, TIdReadEnd::AtCount);
  EXPECT_EQ(target.Size(), 0);
  h.ReadToStream(adapter, -1, TIdReadEnd::AtPrefixedCount);
  // The prefix is used as the count and does not reach the stream.
  EXPECT_EQ(std::string(target.Memory(), static_cast<std::size_t>(target.Size())), "xyz");
  EXPECT_EQ(h.TakeBufferedText(), "w");
}

TEST(IOHandlerReadToStream, AShortCountedBodyRaisesKeepsWhatArrivedAndNeverPresizesMuch) {
  // The peer sends 10 bytes and closes, having announced one byte more or 3 GB (beyond 32 bits);
  // its close is seen before the read begins, or only while the read waits for the rest.
  const struct {
    int64_t announced;
    // If set, the loop below fills until the close is noticed, so the read starts on a closed
    // handler with ten bytes buffered.
    bool closeSeenFirst;
  } cases[] = {{11, true}, {3'000'000'000LL, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.announced);
    TMemoryIOHandler h;
    h.OpenHandler();
    h.AddReceipt("01234");
    h.AddReceipt("56789");
    // Two fills bring the data and a later one meets the close. In the other row the condition is
    // false at once and nothing is taken in early.
    while (c.closeSeenFirst && h.IsOpen())
      h.FillInputBuffer(TIdOnDisconnect::Quiet, TimeoutFromSetting, TIdOnTimeout::Quiet);
    SizeWatchingStream target;
    TIdStreamVCL adapter(target);
    EXPECT_THROW(h.ReadToStream(adapter, c.announced, TIdReadEnd::AtCount), EIdConnClosedGracefully);
    // The stream must end at the bytes that came, not at the announced size. Had it been enlarged
    // to 11 beforehand, it would have to be cut back to 10.
    EXPECT_EQ(target.Size(), 10);
    EXPECT_EQ(target.Position(), 10);
    EXPECT_EQ(std::string(target.Memory(), 10), "0123456789");
    // The announced count comes from outside, so it may not set the size by itself: 3 GB announced
    // must not reserve more than the limit.
    EXPECT_LE(target.MaxSize, IdMaxStreamPresize);
  }
}

TEST(IOHandlerReadToStream, WorkEventsCountTheBodyBytes) {
  TMemoryIOHandler h;
  h.OpenHandler();
  h.AddReceipt("abcde");
  h.AddReceipt("fgh");
  std::vector<int64_t> begins, counts;
  int ends = 0;
  h.OnWorkBegin = [&](TObject*, TWorkMode m, int64_t max) {
    // The announced maximum is the byte count of the body, 8 for the two receipts of 5 and 3.
    if (m == wkRead) begins.push_back(max);
  };
  h.OnWork = [&](TObject*, TWorkMode m, int64_t n) {
    if (m == wkRead) counts.push_back(n);
  };
  h.OnWorkEnd = [&](TObject*, TWorkMode m) { ends += m == wkRead; };
  TMemoryStream target;
  TIdStreamVCL adapter(target);
  h.ReadToStream(adapter, 8, TIdReadEnd::AtCount);
  EXPECT_EQ(begins, std::vector<int64_t>{8});
  // Stops the test if no progress was reported, since back() on an empty vector is undefined.
  ASSERT_FALSE(counts.empty());
  // The callback gets a running total, not the size of each step. Only the last value is checked,
  // as the steps depend on how the bytes arrive.
  EXPECT_EQ(counts.back(), 8);
  EXPECT_EQ(ends, 1);
}

TEST(IOHandlerWrite, ABatchLeavesInOneSend) {
  TMemoryIOHandler h;
  h.OpenHandler();
  // With -1 there is no threshold, so nothing leaves before the batch ends.
  h.StartWriteBatch(-1);
  h.WriteLine("GET / HTTP/1.1");
  h.WriteLine("Host: x");
  h.WriteLine("");
  EXPECT_TRUE(h.Sent.empty());
  h.EndWriteBatch();
  // A single entry in Sent shows that the three lines left together. Joined pieces with the same
  // text would have given more entries.
  EXPECT_EQ(h.Sent, std::vector<std::string>{"GET / HTTP/1.1\r\nHost: x\r\n\r\n"});
  EXPECT_FALSE(h.WriteBatching());
}

TEST(IOHandlerWrite, BatchThresholdCancelAndDirectWrites) {
  TMemoryIOHandler h;
  h.OpenHandler();
  h.StartWriteBatch(4);
  h.WriteText("abcdef");  // reaches the threshold: the first 4 bytes leave
  EXPECT_EQ(h.Sent, std::vector<std::string>{"abcd"});
  h.CancelWriteBatch();  // the rest is dropped
  // The "ef" behind the sent "abcd" is gone, and cancelling did not send it.
  EXPECT_EQ(h.Sent.size(), 1u);
  // The first call succeeds and the second, inside an open batch, throws. The inner parentheses
  // keep the comma from splitting the macro argument.
  EXPECT_THROW((h.StartWriteBatch(-1), h.StartWriteBatch(-1)), EIdException);
  // The batch opened by the first call above is still active, and without this the next writes
  // would be held back.
  h.CancelWriteBatch();
  h.WriteText("x");
  h.WriteInt32(0x01020304, TIdByteOrder::Network);
  // Network order puts the high byte first, so the value appears in the order it is written in
  // hex.
  EXPECT_EQ(h.Sent.back(), std::string("\x01\x02\x03\x04", 4));
  h.WriteLines(
      [] {
        TStringList l;
        l.Add("a");
        l.Add("b");
        return l;
      }(),
      TIdCountPrefix::Sent);
  // Count and lines leave in one send: 4 bytes for the 2, then 6 for the lines. The 2 is written
  // in octal because a hex escape would take the following "a" as another digit.
  EXPECT_EQ(h.Sent.back(), std::string("\x00\x00\x00\002a\r\nb\r\n", 10));
}

// Writes larger than the batch's threshold leave in pieces, and the pieces are exactly the
// bytes written, in order: none lost, none sent twice.
TEST(IOHandlerWrite, AThresholdBelowOneWriteSendsExactlyTheBytesWritten) {
  TMemoryIOHandler h;
  h.OpenHandler();
  // The writes are 8, 2 and 11 bytes long. The first and last pass the threshold several times
  // over, and the middle one only together with what is left from before.
  h.StartWriteBatch(3);
  h.WriteText("abcdefgh");
  h.WriteText("ij");
  h.WriteText("klmnopqrstu");
  // Sends whatever is still below the threshold. Without it the last bytes could be missing from
  // the comparison.
  h.EndWriteBatch();
  std::string sent;
  // Where the pieces are cut does not matter here, only that joining them gives back the 21 bytes.
  for (const std::string& piece : h.Sent) sent += piece;
  EXPECT_EQ(sent, "abcdefghijklmnopqrstu");
}

TEST(IOHandlerWrite, EmptyTextSendsNothingEvenWhenClosed) {
  TMemoryIOHandler h;  // never opened
  // Empty text is dropped before the check for an open connection; a single byte is enough to
  // reach that check and raise.
  EXPECT_NO_THROW(h.WriteText(""));
  EXPECT_TRUE(h.Sent.empty());
  EXPECT_THROW(h.WriteText("x"), EIdNotConnected);
}

TEST(IOHandlerWrite, WriteFromStreamChunksAndChecksTheSource) {
  TMemoryIOHandler h;
  h.OpenHandler();
  h.SendBufferSize = 4;
  TStringStream source("0123456789");
  TIdStreamVCL adapter(source);
  source.SetPosition(3);
  // Seven bytes remain from position 3 and the buffer size is 4, so they leave as four and three.
  h.WriteFromStream(adapter, -1);  // from the position to the end
  EXPECT_EQ(h.Sent, (std::vector<std::string>{"3456", "789"}));
  h.Sent.clear();
  // A size of 0 takes the stream from its start whatever its position, here the end. That makes
  // four sends: the prefix, then 4, 4 and 2 bytes.
  h.WriteFromStream(adapter, 0, TIdCountPrefix::Sent);  // the whole stream, size first
  ASSERT_EQ(h.Sent.size(), 4u);
  EXPECT_EQ(h.Sent[0], std::string("\x00\x00\x00\x0a", 4));
  source.SetPosition(8);
  // From position 8 only two of the ten bytes are left, fewer than the five asked for, and that
  // raises instead of sending a short body.
  EXPECT_THROW(h.WriteFromStream(adapter, 5), EIdNoDataToRead);
}

TEST(IOHandlerWrite, SendFileSendsTheFileOrRaisesForAMissingOne) {
  TMemoryIOHandler h;
  h.OpenHandler();
  const std::string name = testing::TempDir() + "iohandler_sendfile.bin";
  { std::ofstream(name, std::ios::binary) << "file-bytes"; }
  // The file stream was a temporary and closed at the end of its statement, so all ten bytes are
  // written before the handler opens the file.
  EXPECT_EQ(h.SendFile(name), 10);
  EXPECT_EQ(h.Sent, std::vector<std::string>{"file-bytes"});
  std::remove(name.c_str());
  try {
    h.SendFile(name);
    FAIL() << "no exception";
  } catch (const EIdFileNotFound& e) {
    EXPECT_EQ(std::string(e.what()), "File \"" + name + "\" not found");
  }
}

TEST(IOHandlerIntercept, FiltersBothWaysInChainOrderAndIsDroppedWhenDestroyed) {
  std::vector<std::string> order;
  TIdConnectionIntercept first, second;
  first.SetNextIntercept(&second);
  first.OnSend = [&](TComponent*, TBytes& b) {
    order.push_back("send1");
    // Each intercept adds its own digit, so the order of the filters can be read off the data as
    // well as from the list.
    b.push_back('1');
  };
  second.OnSend = [&](TComponent*, TBytes& b) {
    order.push_back("send2");
    b.push_back('2');
  };
  first.OnReceive = [&](TComponent*, TBytes& b) {
    order.push_back("recv1");
    b.push_back('1');
  };
  second.OnReceive = [&](TComponent*, TBytes& b) {
    order.push_back("recv2");
    b.push_back('2');
  };
  first.OnConnect = [&](TComponent*) { order.push_back("connect1"); };
  second.OnConnect = [&](TComponent*) { order.push_back("connect2"); };
  first.OnDisconnect = [&](TComponent*) { order.push_back("disconnect1"); };
  second.OnDisconnect = [&](TComponent*) { order.push_back("disconnect2"); };

  // On the heap, so that it can be destroyed while the handler still refers to it.
  auto intercept = std::make_unique<TIdConnectionIntercept>();
  {
    TMemoryIOHandler h;
    h.SetIntercept(&first);
    h.OpenHandler();
    // Called by the test itself. The note travels down the chain, so the second intercept is bound
    // to the handler too.
    first.NoteConnect(&h);
    EXPECT_EQ(second.BoundConnection(), &h);
    h.WriteText("x");
    // Outgoing bytes pass the first intercept and then the second. Incoming ones go the other way,
    // "y21", so that a pair of filters undoes its work in reverse.
    EXPECT_EQ(h.Sent, std::vector<std::string>{"x12"});
    h.AddReceipt("y");
    h.FillInputBuffer(TIdOnDisconnect::Quiet, TimeoutFromSetting, TIdOnTimeout::Quiet);
    EXPECT_EQ(h.TakeBufferedText(), "y21");
    h.CloseHandler();
    EXPECT_EQ(first.BoundConnection(), nullptr);

    h.SetIntercept(intercept.get());
    // Destroying the intercept must clear the handler's pointer, or the next read or write would
    // call into freed memory.
    intercept.reset();
    EXPECT_EQ(h.Intercept(), nullptr);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"connect1", "connect2", "send1", "send2", "recv2", "recv1", "disconnect2",
                                             "disconnect1"}));
}

TEST(IOHandlerFurther, CollectLinesIntoListsAndStreams) {
  TMemoryIOHandler h;
  h.OpenHandler();
  h.AddReceipt("one\r\n..two\r\n.\r\nafter\r\n");
  TStringList lines;
  int32_t count = -1;
  h.CollectLines(&lines, count, ".", TIdDotStuffing::Undone);
  // The "." line ends the collection and is not counted. In "..two" the doubled dot is reduced to
  // one.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(lines.Text(), "one\r\n.two\r\n");

  h.AddReceipt("x\nEND\n");
  TMemoryStream stream;
  h.CollectLines(&stream, count, "END", TIdDotStuffing::Kept);
  // "after" was still buffered from the first part, so it comes before "x". The stream gets CR LF
  // after each line although "x" arrived with a bare LF.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(std::string(stream.Memory(), static_cast<std::size_t>(stream.Size())), "after\r\nx\r\n");

  TIdConnectionIntercept other;
  // The target is passed as a general object and its type is examined at run time. One that is
  // neither a list nor a stream raises.
  EXPECT_THROW(h.CollectLines(&other, count, ".", TIdDotStuffing::Kept), EIdObjectTypeNotSupported);
}

TEST(IOHandlerFurther, ReadUntilClosedAndReadUntilText) {
  TMemoryIOHandler h;
  h.OpenHandler();
  h.AddReceipt("220 he");
  h.AddReceipt("llo\r\nrest");
  // Returns everything buffered once the text has been found, so "rest" behind the line break is
  // included. A caller must not expect the result to end at the text.
  EXPECT_EQ(h.ReadUntilText("\r\n"), "220 hello\r\nrest");
  h.AddReceipt(" and more");
  EXPECT_EQ(h.ReadUntilClosed(), " and more");
  // The read before ended with the close and left nothing buffered, so the text can no longer
  // arrive and waiting would be pointless.
  EXPECT_THROW(h.ReadUntilText("never"), EIdConnClosedGracefully);
}

// A line, then everything up to the close: the second read returns exactly the bytes behind
// the line, whichever receipt they came in and whichever reader takes them.
TEST(IOHandlerFurther, TheRestAfterALineIsExactlyTheBytesThatFollowedIt) {
  // The zero is added as a character, since inside the literal it would cut the text short. It
  // shows that the rest is handled by length, not as a C string.
  const std::string wire = std::string("first line\r\nthe rest\r\nwith") + '\0' + " a zero";
  // "first line" and its CR LF are 12 bytes.
  const std::string rest = wire.substr(12);
  Grind(wire, [&](TMemoryIOHandler& h) {
    EXPECT_EQ(h.ReadLine(), "first line");
    EXPECT_EQ(h.ReadUntilClosed(), rest);
  });
  Grind(wire, [&](TMemoryIOHandler& h) {
    EXPECT_EQ(h.ReadLine(), "first line");
    TMemoryStream stream;
    // Takes the stream directly, without an adapter as in the tests above, and must give the same
    // bytes.
    h.ReadToStream(stream, -1, TIdReadEnd::AtClose);
    EXPECT_EQ(std::string(stream.Memory(), static_cast<size_t>(stream.Size())), rest);
  });
}

TEST(IOHandlerFurther, ReadTypedLineEditsAndEchoes) {
  TMemoryIOHandler h;
  h.OpenHandler();
  h.AddReceipt("ab\010c\td\r\n");
  // The backspace removes "b", and the tab fills up with two spaces to column 4, the tab width
  // passed last. -1 sets no limit on the length.
  EXPECT_EQ(h.ReadTypedLine("", TIdEcho::On, -1, 4), "ac  d");
  std::string echoed;
  for (const auto& s : h.Sent) echoed += s;
  // A deletion is echoed as backspace, space, backspace, which wipes the character on a terminal.
  // The tab is echoed as the spaces it became.
  EXPECT_EQ(echoed, "ab\x08 \010c  d\r\n");
  h.Sent.clear();
  h.AddReceipt("secret\n");
  // With a mask each accepted character is echoed as "*". The limit of 3 cuts "secret" to "sec",
  // and the characters past it are read but neither kept nor echoed.
  EXPECT_EQ(h.ReadTypedLine("*", TIdEcho::On, 3, 0), "sec");
  echoed.clear();
  for (const auto& s : h.Sent) echoed += s;
  EXPECT_EQ(echoed, "***\r\n");
}

}  // namespace
