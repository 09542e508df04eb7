/*
 * Runs a small TCP server on loopback whose behaviour towards clients is written down beforehand
 * as a list of steps. One thread accepts, pairs the connection with the next queued script or the
 * default one, and starts a thread that plays the steps while recording what the client sends.
 * Recorded bytes and progress flags sit behind one mutex, and a condition variable wakes tests
 * that wait on them. A separate listener fills its own accept queue so that further connects stay
 * pending. Scripts must be added before the client connects, because the choice is made at accept
 * time.
 */
#include "support/ScriptedServer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "support/TestSockets.h"

namespace brondle::test {

namespace {

using Clock = std::chrono::steady_clock;

// How long one poll may block before the stop flag is looked at again.
constexpr int kPollSliceMs = 20;
constexpr std::size_t kRecvChunk = 64 * 1024;
const std::string kHeadEnd = "\r\n\r\n";

// Counts matches that don't overlap: "\r\n\r\n\r\n" holds one head end, since the search resumes
// at offset 4. The needle must not be empty, because its length is what moves the search forward.
std::size_t CountOccurrences(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + needle.size())) {
    ++n;
  }
  return n;
}

const char* LoopbackText(ScriptedServer::Family family) {
  return family == ScriptedServer::Family::IPv6 ? "::1" : "127.0.0.1";
}

}  // namespace

// Writes *port on success and leaves it untouched on failure. The address has to be numeric; a
// host name fails in inet_pton before any socket exists, so there is nothing to release on that
// path.
RawSocket MakeBoundSocket(const std::string& address, int wantPort, int* port) {
  EnsureSocketsStarted();
  sockaddr_storage ss{};
  socklen_t len = 0;
  // A colon appears in IPv6 text but never in dotted IPv4, so it is enough to choose the family.
  const bool ipv6 = address.find(':') != std::string::npos;
  if (ipv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(wantPort));
    if (inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) != 1) return kNoSocket;
    len = static_cast<socklen_t>(sizeof *a);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(wantPort));
    if (inet_pton(AF_INET, address.c_str(), &a->sin_addr) != 1) return kNoSocket;
    len = static_cast<socklen_t>(sizeof *a);
  }
  RawSocket fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (fd == kNoSocket) return kNoSocket;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), static_cast<int>(len)) != 0) {
    CloseSocket(fd);
    return kNoSocket;
  }
  sockaddr_storage bound{};
  // getsockname reads len as the buffer size and overwrites it, so it has to be set back to the
  // full size here. The call is what turns a requested port 0 into the real number.
  len = static_cast<socklen_t>(sizeof bound);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  *port = ipv6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
               : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return fd;
}

// ---- ConnScript -------------------------------------------------------------------------

ConnScript& ConnScript::Send(std::string bytes) {
  steps_.push_back({Kind::Send, std::move(bytes), 0, 0});
  return *this;
}

// Unrolls into plain Send and Pause steps, with pauses between pieces but none before the first or
// after the last. Ten bytes with a piece of 4 give 4, pause, 4, pause, 2. Empty input adds no
// step.
ConnScript& ConnScript::SendInPieces(const std::string& bytes, std::size_t piece, int pauseMs) {
  // A piece of 0 would leave the offset where it is and never end the loop.
  if (piece == 0) piece = 1;
  for (std::size_t off = 0; off < bytes.size(); off += piece) {
    if (off > 0) Pause(pauseMs);
    Send(bytes.substr(off, piece));
  }
  return *this;
}

ConnScript& ConnScript::Pause(int ms) {
  steps_.push_back({Kind::Pause, {}, 0, ms});
  return *this;
}

ConnScript& ConnScript::AwaitHead(int limitMs) {
  steps_.push_back({Kind::AwaitHead, {}, 0, limitMs});
  return *this;
}

// The total counts from the start of the connection, not from this step, so bytes that came in
// during earlier steps count too.
ConnScript& ConnScript::AwaitBytes(std::size_t total, int limitMs) {
  steps_.push_back({Kind::AwaitBytes, {}, total, limitMs});
  return *this;
}

// Looks through everything recorded on the connection, so text that arrived before this step
// satisfies it at once.
ConnScript& ConnScript::AwaitText(std::string text, int limitMs) {
  steps_.push_back({Kind::AwaitText, std::move(text), 0, limitMs});
  return *this;
}

ConnScript& ConnScript::Close() {
  steps_.push_back({Kind::Close, {}, 0, 0});
  return *this;
}

ConnScript& ConnScript::Reset() {
  steps_.push_back({Kind::Reset, {}, 0, 0});
  return *this;
}

ConnScript& ConnScript::KeepOpen() {
  steps_.push_back({Kind::KeepOpen, {}, 0, 0});
  return *this;
}

// The port travels in the step's count field; RunConnection casts it back to int.
ConnScript& ConnScript::Relay(int port) {
  steps_.push_back({Kind::Relay, {}, static_cast<std::size_t>(port), 0});
  return *this;
}

// ---- ScriptedServer ---------------------------------------------------------------------

struct ScriptedServer::Conn {
  // Set before the connection thread starts. A reset puts kNoSocket here so the destructor doesn't
  // close the same descriptor twice; otherwise the socket stays open until the destructor.
  RawSocket fd = kNoSocket;
  std::string received;  // guarded by the server's mutex
  // Also set when receiving fails with a hard error, so a client that resets counts as closed.
  bool peerClosed = false;
  // Set once the sending side is shut down or the reset is done, which can be before the client
  // closes its own side.
  bool scriptDone = false;
};

ScriptedServer::ScriptedServer(Family family) : ScriptedServer(LoopbackText(family), 0) {}

ScriptedServer::ScriptedServer(const std::string& address, int port)
    : family_(address.find(':') != std::string::npos ? Family::IPv6 : Family::IPv4), address_(address) {
  listenFd_ = MakeBoundSocket(address, port, &port_);
  if (listenFd_ == kNoSocket || ::listen(listenFd_, 16) != 0) {
    // A throwing constructor doesn't get its destructor run, so the socket must be released by
    // hand here.
    if (listenFd_ != kNoSocket) CloseSocket(listenFd_);
    throw std::runtime_error("scripted server: cannot listen on " + address + ":" + std::to_string(port));
  }
  // Started last, since the loop uses listenFd_ right away.
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  // The accept thread is joined first because it is the one that appends to connThreads_ and
  // conns_. After that both vectors are stable, and the sockets are closed once no connection
  // thread can still be using them.
  if (acceptThread_.joinable()) acceptThread_.join();
  for (auto& t : connThreads_) {
    if (t.joinable()) t.join();
  }
  for (auto& c : conns_) {
    if (c->fd != kNoSocket) CloseSocket(c->fd);
  }
  if (listenFd_ != kNoSocket) CloseSocket(listenFd_);
}

bool ScriptedServer::IPv6Available() {
  int port = 0;
  RawSocket fd = MakeBoundSocket("::1", 0, &port);
  if (fd == kNoSocket) return false;
  CloseSocket(fd);
  return true;
}

ScriptedServer& ScriptedServer::AddConnection(ConnScript script) {
  std::lock_guard<std::mutex> lock(mu_);
  scripts_.push_back(std::move(script));
  return *this;
}

// Affects connections accepted from now on; those already running hold their own copy.
ScriptedServer& ScriptedServer::SetDefaultScript(ConnScript script) {
  std::lock_guard<std::mutex> lock(mu_);
  defaultScript_ = std::move(script);
  return *this;
}

std::string ScriptedServer::Host() const { return address_; }

std::string ScriptedServer::BaseUrl() const {
  return family_ == Family::IPv6 ? "http://[" + address_ + "]:" + std::to_string(port_)
                                 : "http://" + address_ + ":" + std::to_string(port_);
}

std::size_t ScriptedServer::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return conns_.size();
}

// Returns a copy taken under the lock, as the connection thread may still be appending. An index
// not accepted yet gives an empty string, the same as a connection that has received nothing.
std::string ScriptedServer::Received(std::size_t index) const {
  std::lock_guard<std::mutex> lock(mu_);
  return index < conns_.size() ? conns_[index]->received : std::string();
}

// The predicate runs with mu_ held, so it may read conns_ directly but must not call a method that
// locks, such as Received. It is tested before the first wait, so a condition that already holds
// succeeds even with a limit of 0.
template <class Pred>
bool ScriptedServer::WaitFor(int limitMs, Pred pred) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(limitMs), pred);
}

bool ScriptedServer::WaitForConnections(std::size_t count, int limitMs) const {
  return WaitFor(limitMs, [&] { return conns_.size() >= count; });
}

// An index that has not been accepted yet simply counts as not satisfied, so a test may start
// waiting before the client connects.
bool ScriptedServer::WaitForBytes(std::size_t index, std::size_t total, int limitMs) const {
  return WaitFor(limitMs, [&] { return index < conns_.size() && conns_[index]->received.size() >= total; });
}

// Satisfied by the first head end on the connection and stays so; unlike the AwaitHead step it
// doesn't count later heads.
bool ScriptedServer::WaitForHead(std::size_t index, int limitMs) const { return WaitForText(index, kHeadEnd, limitMs); }

bool ScriptedServer::WaitForText(std::size_t index, const std::string& text, int limitMs) const {
  return WaitFor(limitMs,
                 [&] { return index < conns_.size() && conns_[index]->received.find(text) != std::string::npos; });
}

bool ScriptedServer::WaitForPeerClose(std::size_t index, int limitMs) const {
  return WaitFor(limitMs, [&] { return index < conns_.size() && conns_[index]->peerClosed; });
}

bool ScriptedServer::WaitForScriptEnd(std::size_t index, int limitMs) const {
  return WaitFor(limitMs, [&] { return index < conns_.size() && conns_[index]->scriptDone; });
}

// Polls in short slices instead of blocking in accept, so the stop flag is noticed within about
// one slice.
void ScriptedServer::AcceptLoop() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stop_) return;
    }
    PollFd p{listenFd_, POLLIN, 0};
    if (PollSockets(&p, 1, kPollSliceMs) <= 0) continue;
    RawSocket fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd == kNoSocket) continue;
    SetNonBlocking(fd);
    // Held until the thread is started, so script, index and thread are assigned as one step: the
    // n-th accepted connection gets the n-th queued script.
    std::lock_guard<std::mutex> lock(mu_);
    ConnScript script = defaultScript_;
    if (!scripts_.empty()) {
      script = std::move(scripts_.front());
      scripts_.pop_front();
    }
    // Held through a pointer so that the Conn keeps its address when the vector grows; the
    // connection thread refers to it for its whole life.
    conns_.push_back(std::make_unique<Conn>());
    Conn* conn = conns_.back().get();
    conn->fd = fd;
    connThreads_.emplace_back([this, conn, script = std::move(script)] { RunConnection(*conn, script); });
    cv_.notify_all();
  }
}

// Runs on the connection's own thread. The helpers below share fd and buf, and take mu_
// themselves, so none of them may be called with it held.
void ScriptedServer::RunConnection(Conn& conn, const ConnScript& script) {
  const RawSocket fd = conn.fd;
  std::vector<char> buf(kRecvChunk);

  auto stopped = [&] {
    std::lock_guard<std::mutex> lock(mu_);
    return stop_;
  };
  // Receives whatever is pending (waiting up to `sliceMs`) and records it.
  auto receiveOnce = [&](int sliceMs, short extraEvents) -> short {
    bool closed;
    {
      std::lock_guard<std::mutex> lock(mu_);
      closed = conn.peerClosed;
    }
    // Once the client has closed, POLLIN is no longer asked for: an ended stream reports readable
    // immediately and the wait would turn into a busy loop.
    PollFd p{fd, static_cast<short>((closed ? 0 : POLLIN) | extraEvents), 0};
    if (p.events == 0) {
      // With no event left to wait for, sleeping keeps the pace of the caller's loop.
      std::this_thread::sleep_for(std::chrono::milliseconds(sliceMs));
      return 0;
    }
    if (PollSockets(&p, 1, sliceMs) <= 0) return 0;
    if (!closed && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
      const int n = static_cast<int>(::recv(fd, buf.data(), static_cast<int>(buf.size()), 0));
      const int err = n < 0 ? LastSocketError() : 0;
      if (n > 0) {
        std::lock_guard<std::mutex> lock(mu_);
        conn.received.append(buf.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || (!IsWouldBlock(err) && !IsInterrupted(err))) {
        std::lock_guard<std::mutex> lock(mu_);
        conn.peerClosed = true;
      }
      cv_.notify_all();
    }
    return p.revents;
  };
  // Keeps receiving until the predicate holds, the limit passes or the server stops.
  auto pumpUntil = [&](int limitMs, auto pred) {
    // A fixed end time, so arriving data doesn't extend the wait. A limit of 50 ms is spent in
    // slices of at most 20, 20 and 10 ms when nothing arrives.
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (stop_) return false;
        // Tested before the time left, so a condition that is already met wins over an expired
        // limit. The stop flag comes before both.
        if (pred()) return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      receiveOnce(static_cast<int>(std::min<long long>(left.count(), kPollSliceMs)), 0);
    }
  };
  auto sendAll = [&](const std::string& bytes) {
    std::size_t off = 0;
    auto lastProgress = Clock::now();
    while (off < bytes.size()) {
      if (stopped()) return false;
      const int n = static_cast<int>(::send(fd, bytes.data() + off, static_cast<int>(bytes.size() - off), kSendFlags));
      const int err = n < 0 ? LastSocketError() : 0;
      if (n > 0) {
        off += static_cast<std::size_t>(n);
        lastProgress = Clock::now();
        continue;
      }
      if (n < 0 && !IsWouldBlock(err) && !IsInterrupted(err)) return false;
      // The limit runs from the last accepted byte, not from the start, so a slow but reading
      // client may take longer than kServerWaitMs in total.
      if (Clock::now() - lastProgress > std::chrono::milliseconds(kServerWaitMs)) return false;
      // The client is not reading yet: keep taking in what it sends meanwhile.
      receiveOnce(kPollSliceMs, POLLOUT);
    }
    return true;
  };
  auto markDone = [&] {
    std::lock_guard<std::mutex> lock(mu_);
    conn.scriptDone = true;
    cv_.notify_all();
  };
  // The order matters: the client sees the end of the stream first, then waiting tests are told
  // the script is done, and then the leftover input is read.
  auto closeOrderly = [&] {
    ::shutdown(fd, kShutWrite);
    markDone();
    // Read on until the client closes too: closing with unread input would turn the
    // orderly end into a reset on the client's side.
    pumpUntil(kServerWaitMs, [&] { return conn.peerClosed; });
  };

  // Sends on a non-blocking socket without taking anything in meanwhile.
  auto sendRaw = [&](RawSocket to, const char* data, std::size_t size) {
    std::size_t off = 0;
    while (off < size) {
      const int n = static_cast<int>(::send(to, data + off, static_cast<int>(size - off), kSendFlags));
      const int err = n < 0 ? LastSocketError() : 0;
      if (n > 0) {
        off += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && !IsWouldBlock(err) && !IsInterrupted(err)) return false;
      PollFd p{to, POLLOUT, 0};
      if (stopped() || PollSockets(&p, 1, kServerWaitMs) <= 0) return false;
    }
    return true;
  };
  // Uses sendRaw rather than sendAll, because sendAll records client bytes while it waits and
  // those would never be passed upstream. If the connect fails it just returns, and the caller's
  // orderly close is what the client sees.
  auto relay = [&](int port) {
    RawSocket up = ::socket(AF_INET, SOCK_STREAM, 0);
    if (up == kNoSocket) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(up, reinterpret_cast<sockaddr*>(&a), static_cast<int>(sizeof a)) != 0) {
      CloseSocket(up);
      return;
    }
    // Switched after the connect, which is therefore a blocking one that has finished when the
    // loop starts.
    SetNonBlocking(up);
    std::vector<char> upBuf(kRecvChunk);
    while (!stopped()) {
      PollFd p[2] = {{fd, POLLIN, 0}, {up, POLLIN, 0}};
      if (PollSockets(p, 2, kPollSliceMs) <= 0) continue;
      if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        const int n = static_cast<int>(::recv(fd, buf.data(), static_cast<int>(buf.size()), 0));
        if (n == 0) {
          std::lock_guard<std::mutex> lock(mu_);
          // Lets the closeOrderly that follows return without waiting for a close that has already
          // been seen.
          conn.peerClosed = true;
          cv_.notify_all();
          break;
        }
        if (n > 0) {
          {
            std::lock_guard<std::mutex> lock(mu_);
            conn.received.append(buf.data(), static_cast<std::size_t>(n));
            cv_.notify_all();
          }
          // Called after the lock is released: sendRaw may wait, and it checks stopped(), which
          // takes the same non-recursive mutex.
          if (!sendRaw(up, buf.data(), static_cast<std::size_t>(n))) break;
        } else if (!IsWouldBlock(LastSocketError()) && !IsInterrupted(LastSocketError())) {
          break;
        }
      }
      if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        const int n = static_cast<int>(::recv(up, upBuf.data(), static_cast<int>(upBuf.size()), 0));
        // The end of either direction ends the relay as a whole; there is no half-open state.
        if (n == 0) break;
        if (n > 0 && !sendRaw(fd, upBuf.data(), static_cast<std::size_t>(n))) break;
        if (n < 0 && !IsWouldBlock(LastSocketError()) && !IsInterrupted(LastSocketError())) break;
      }
    }
    CloseSocket(up);
  };

  std::size_t headsAwaited = 0;
  for (const auto& step : script.Steps()) {
    using K = ConnScript::Kind;
    bool ok = true;
    switch (step.kind) {
      case K::Send: ok = sendAll(step.bytes); break;
      case K::Pause:
        // The predicate never holds, so pumpUntil returns false after a full pause as well as on a
        // stop; the next line tells the two apart.
        pumpUntil(step.ms, [] { return false; });
        ok = !stopped();
        break;
      case K::AwaitHead: {
        // Counts per script, so two heads that arrive together satisfy two AwaitHead steps in
        // turn, the second without waiting.
        const std::size_t want = ++headsAwaited;
        ok = pumpUntil(step.ms, [&] { return CountOccurrences(conn.received, kHeadEnd) >= want; });
        break;
      }
      case K::AwaitBytes: ok = pumpUntil(step.ms, [&] { return conn.received.size() >= step.count; }); break;
      case K::AwaitText:
        ok = pumpUntil(step.ms, [&] { return conn.received.find(step.bytes) != std::string::npos; });
        break;
      case K::Close: closeOrderly(); return;
      case K::Reset: {
        // Lingering with a time of zero makes close discard unsent data and send a reset instead
        // of the normal end.
        linger lg{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lg), sizeof lg);
        {
          std::lock_guard<std::mutex> lock(mu_);
          CloseSocket(conn.fd);
          conn.fd = kNoSocket;
        }
        markDone();
        // Skips closeOrderly, since the local fd now names a closed descriptor whose number the
        // system may hand out again.
        return;
      }
      case K::KeepOpen:
        // A day, 86,400,000 ms, stands for no limit and still fits an int; in practice the
        // client's close or the stop flag ends it.
        pumpUntil(24 * 3600 * 1000, [&] { return conn.peerClosed; });
        closeOrderly();
        return;
      case K::Relay:
        relay(static_cast<int>(step.count));
        closeOrderly();
        return;
    }
    if (!ok) break;  // a failed wait or send ends the script with an orderly close
  }
  // Also reached by a script with no steps, which is how the untouched default script closes right
  // after accept.
  closeOrderly();
}

// ---- StalledListener --------------------------------------------------------------------

StalledListener::StalledListener(const std::string& address, int port) {
  listenFd_ = MakeBoundSocket(address, port, &port_);
  if (listenFd_ == kNoSocket) return;
  if (::listen(listenFd_, 0) != 0) return;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  a.sin_port = htons(static_cast<uint16_t>(port_));
  // Connect until one attempt stays pending: from then on the queue is full and every
  // further SYN is dropped.
  for (int i = 0; i < 32 && !ready_; ++i) {
    RawSocket fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd == kNoSocket) return;
    SetNonBlocking(fd);
    // Stored before connecting so that every exit path leaves it to the destructor. The fillers
    // must stay open, since they are what occupies the queue.
    fillers_.push_back(fd);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), static_cast<int>(sizeof a));
    if (rc == 0) continue;
    if (!IsWouldBlock(LastSocketError())) return;
    PollFd p{fd, POLLOUT, 0};
    // Zero means the connect was still undecided after 200 ms, taken as a full queue. Any other
    // result moves on to the next attempt, up to 32.
    if (PollSockets(&p, 1, 200) == 0) ready_ = true;
  }
}

StalledListener::~StalledListener() {
  for (RawSocket fd : fillers_) CloseSocket(fd);
  if (listenFd_ != kNoSocket) CloseSocket(listenFd_);
}

}  // namespace brondle::test
