/*
 * Serves one in-memory document over loopback and lets a test spoil chosen answers. One thread
 * accepts connections and starts a further thread for each, which reads request heads in turn,
 * records them, consults the policy and sends the answer. FLock guards the document, the policy,
 * the request record, the listener and the stop flag; FPolicyLock serialises policy calls and is
 * taken while FLock is free. Socket waits run in short slices so that the stop flag set by the
 * destructor is noticed before it joins the threads.
 */
#include "support/RangeServer.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "support/ScriptedServer.h"

namespace brondle::test {

namespace {

// Longest single poll, and so roughly how late a waiting thread notices FStop.
constexpr int kSliceMs = 20;
constexpr std::size_t kMaxHead = 64 * 1024;

// The leading CR LF keeps "Range" from matching inside "If-Range". The name must match in case and
// be followed by a colon and one space; a missing header gives an empty string.
std::string HeaderValue(const std::string& AHead, const std::string& AName) {
  const std::string mark = "\r\n" + AName + ": ";
  const std::size_t at = AHead.find(mark);
  if (at == std::string::npos) return {};
  const std::size_t from = at + mark.size();
  return AHead.substr(from, AHead.find("\r\n", from) - from);
}

// "bytes=F-L" or "bytes=F-" into First and Last.
void ReadRange(RangeAsk& AAsk) {
  const std::string range = HeaderValue(AAsk.Head, "Range");
  if (range.rfind("bytes=", 0) != 0) return;
  const std::size_t dash = range.find('-');
  if (dash == std::string::npos) return;
  // For "bytes=100-199" the dash is at 9, so three characters from 6 give 100 and the rest gives
  // 199; "bytes=100-" leaves Last at -1.
  AAsk.First = std::stoll(range.substr(6, dash - 6));
  const std::string last = range.substr(dash + 1);
  AAsk.Last = last.empty() ? -1 : std::stoll(last);
}

void ResetSocket(RawSocket AFd) {
  // Lingering switched on with zero seconds makes the close drop unsent data and reset the
  // connection.
  linger lg{1, 0};
  ::setsockopt(AFd, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lg), sizeof lg);
  CloseSocket(AFd);
}

}  // namespace

RangeServer::RangeServer(std::string ADocument, std::string AETag, bool AAcceptRanges)
    : FDocument(std::move(ADocument)), FETag(std::move(AETag)), FAcceptRanges(AAcceptRanges) {
  FListen = MakeBoundSocket("127.0.0.1", 0, &FPort);
  if (FListen == kNoSocket || ::listen(FListen, 64) != 0) {
    // A constructor that throws gets no destructor call, so the socket has to be closed here.
    if (FListen != kNoSocket) CloseSocket(FListen);
    throw std::runtime_error("range server: cannot listen on loopback");
  }
  // accept runs under FLock; if the waiting client has gone since the poll, a blocking accept
  // would hold that lock and stall every other thread.
  SetNonBlocking(FListen);
  FAcceptThread = std::thread([this] { AcceptLoop(); });
}

RangeServer::~RangeServer() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FStop = true;
  }
  // The accept thread is joined first because it alone adds to FThreads; after that the list can
  // be walked without the lock. FLock is already released, since the threads need it to read
  // FStop.
  if (FAcceptThread.joinable()) FAcceptThread.join();
  for (std::thread& thread : FThreads) thread.join();
  if (FListen != kNoSocket) CloseSocket(FListen);
}

void RangeServer::SetPolicy(Policy APolicy) {
  std::lock_guard<std::mutex> lock(FLock);
  FPolicy = std::move(APolicy);
}

// Both change under one lock, so no request sees the new bytes with the old tag.
void RangeServer::ChangeDocument(std::string ADocument, std::string AETag) {
  std::lock_guard<std::mutex> lock(FLock);
  FDocument = std::move(ADocument);
  FETag = std::move(AETag);
}

void RangeServer::StopAccepting() {
  std::lock_guard<std::mutex> lock(FLock);
  if (FListen != kNoSocket) CloseSocket(FListen);
  // Tells AcceptLoop to idle and the destructor not to close the socket twice. Connections already
  // accepted go on being served.
  FListen = kNoSocket;
}

std::string RangeServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(FPort); }

std::vector<RangeAsk> RangeServer::Asks() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FAsks;
}

int RangeServer::Connections() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FConnections;
}

bool RangeServer::Stopped() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FStop;
}

void RangeServer::AcceptLoop() {
  while (!Stopped()) {
    RawSocket listen;
    {
      std::lock_guard<std::mutex> lock(FLock);
      listen = FListen;
    }
    if (listen == kNoSocket) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
      continue;
    }
    PollFd p{listen, POLLIN, 0};
    if (PollSockets(&p, 1, kSliceMs) <= 0) continue;
    std::lock_guard<std::mutex> lock(FLock);
    // The poll ran without the lock, so StopAccepting may have closed the listener meanwhile.
    if (FListen == kNoSocket) continue;
    const RawSocket fd = ::accept(FListen, nullptr, nullptr);
    if (fd == kNoSocket) continue;
    SetNonBlocking(fd);
    const int connection = FConnections++;
    FThreads.emplace_back([this, fd, connection] { Serve(fd, connection); });
  }
}

// The time limit covers the whole call, not each send. On false, part of the data may already have
// gone out, so callers close the connection.
bool RangeServer::SendAll(RawSocket AFd, const char* AData, std::size_t ACount) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerWaitMs);
  std::size_t done = 0;
  while (done < ACount) {
    if (Stopped() || std::chrono::steady_clock::now() > limit) return false;
    const int n = static_cast<int>(::send(AFd, AData + done, static_cast<int>(ACount - done), kSendFlags));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    const int err = LastSocketError();
    if (n < 0 && !IsWouldBlock(err) && !IsInterrupted(err)) return false;
    PollFd p{AFd, POLLOUT, 0};
    PollSockets(&p, 1, kSliceMs);
  }
  return true;
}

// Owns AFd: each return closes it first. Bytes read beyond one head stay in pending for the next
// request.
void RangeServer::Serve(RawSocket AFd, int AConnection) {
  std::string pending;
  char buf[16 * 1024];
  for (;;) {
    // One request head, within the wait bound.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerWaitMs);
    std::size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      if (Stopped() || std::chrono::steady_clock::now() > limit || pending.size() > kMaxHead) {
        CloseSocket(AFd);
        return;
      }
      PollFd p{AFd, POLLIN, 0};
      if (PollSockets(&p, 1, kSliceMs) <= 0) continue;
      const int n = static_cast<int>(::recv(AFd, buf, static_cast<int>(sizeof buf), 0));
      if (n > 0) {
        pending.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || (!IsWouldBlock(LastSocketError()) && !IsInterrupted(LastSocketError()))) {
        CloseSocket(AFd);
        return;
      }
    }
    RangeAsk ask;
    ask.Connection = AConnection;
    ask.Head = pending.substr(0, end + 4);
    pending.erase(0, end + 4);
    ReadRange(ask);
    ask.IfRange = HeaderValue(ask.Head, "If-Range");
    Policy policy;
    std::string document;
    std::string etag;
    {
      std::lock_guard<std::mutex> lock(FLock);
      ask.Index = static_cast<int>(FAsks.size());
      FAsks.push_back(ask);
      // Copied so that it runs without FLock; a policy that calls ChangeDocument would otherwise
      // deadlock.
      policy = FPolicy;
    }
    RangeAnswer answer;
    if (policy) {
      std::lock_guard<std::mutex> serial(FPolicyLock);
      answer = policy(ask);
    }
    {
      // Read after the policy, so a document it has just changed is already used for this answer.
      std::lock_guard<std::mutex> lock(FLock);
      document = answer.Bytes ? *answer.Bytes : FDocument;
      etag = FETag;
    }
    if (answer.ResetNow) {
      ResetSocket(AFd);
      return;
    }
    std::string head;
    std::string body;
    const int64_t length = static_cast<int64_t>(document.size());
    if (answer.Status != 0) {
      head = "HTTP/1.1 " + std::to_string(answer.Status) + " Refused\r\nContent-Length: 0\r\n";
    } else {
      // A start at or past the end, or an If-Range that differs from the document's own tag, gets
      // the whole document with 200. The tag substituted by the policy plays no part in this
      // comparison.
      const bool ranged =
          !answer.Whole && ask.First >= 0 && ask.First < length && (ask.IfRange.empty() || ask.IfRange == etag);
      const std::string tag = answer.ETag.empty() ? etag : answer.ETag;
      if (ranged) {
        // With 1000 bytes, "bytes=900-1999" is clamped to 999: 100 bytes, sent as "bytes
        // 900-999/1000".
        const int64_t last = ask.Last < 0 ? length - 1 : std::min(ask.Last, length - 1);
        body = document.substr(static_cast<std::size_t>(ask.First), static_cast<std::size_t>(last - ask.First + 1));
        head = "HTTP/1.1 206 Partial Content\r\nContent-Range: " +
               (answer.ContentRange.empty()
                    ? "bytes " + std::to_string(ask.First) + "-" + std::to_string(last) + "/" + std::to_string(length)
                    : answer.ContentRange) +
               "\r\n";
      } else {
        body = document;
        head = "HTTP/1.1 200 OK\r\n";
      }
      // Gives the full length even when CloseAfter cuts the body, so the client can tell it is
      // short.
      head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
      if (!tag.empty()) head += "ETag: " + tag + "\r\n";
      if (FAcceptRanges) head += "Accept-Ranges: bytes\r\n";
      if (answer.Lines) head += answer.Lines(body);
    }
    head += "\r\n";
    if (!SendAll(AFd, head.data(), head.size())) {
      CloseSocket(AFd);
      return;
    }
    std::size_t sent = 0;
    // With a 1000-byte body, CloseAfter 300 sends 300 bytes, 5000 sends all 1000, and 0 sends the
    // head alone.
    const std::size_t cut =
        answer.CloseAfter >= 0 ? std::min(body.size(), static_cast<std::size_t>(answer.CloseAfter)) : body.size();
    const std::size_t piece = answer.Piece > 0 ? answer.Piece : cut;
    while (sent < cut) {
      const std::size_t n = std::min(piece, cut - sent);
      if (!SendAll(AFd, body.data() + sent, n)) {
        CloseSocket(AFd);
        return;
      }
      sent += n;
      // Counted once a piece is handed over whole; a piece that fails midway adds nothing.
      FBodyBytes += static_cast<int64_t>(n);
      if (answer.PauseMs > 0 && sent < cut) std::this_thread::sleep_for(std::chrono::milliseconds(answer.PauseMs));
    }
    if (answer.CloseAfter >= 0) {
      // A close, not a reset: a reset makes the client's system drop what the client has not
      // read yet, so how much of the cut answer arrives would depend on how busy the machine
      // is. After the end of sending, every byte sent reaches the client; the socket is closed
      // once the client has closed its end (or after a bounded wait).
      ::shutdown(AFd, kShutWrite);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      char drain[4096];
      while (!Stopped() && std::chrono::steady_clock::now() < deadline) {
        PollFd p{AFd, POLLIN, 0};
        if (PollSockets(&p, 1, kSliceMs) <= 0) continue;
        if (::recv(AFd, drain, sizeof drain, 0) <= 0) break;
      }
      CloseSocket(AFd);
      return;
    }
  }
}

}  // namespace brondle::test
