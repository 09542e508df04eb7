#include "support/LocalPeer.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>
#include <thread>
#include <utility>

#include "app/ChildProcess.h"
#include "support/TestSockets.h"

namespace brondle::test {

namespace {

namespace fs = std::filesystem;

// A peer that cannot bind is started again this often on other ports; more failures than that
// in a row mean something else is wrong.
constexpr int kStartsOnFreshPorts = 5;
constexpr int kPortChoices = 200;
constexpr int kPollMs = 50;

RawSocket LoopbackSocket(int APort, sockaddr_in& AAddress) {
  EnsureSocketsStarted();
  AAddress = sockaddr_in{};
  AAddress.sin_family = AF_INET;
  AAddress.sin_port = htons(static_cast<uint16_t>(APort));
  AAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::socket(AF_INET, SOCK_STREAM, 0);
}

// The ports the system hands out for port 0 (to listeners and to connecting clients alike)
// are the ones every scripted server and client of a parallel test draws from; a peer given
// a port below or above them only meets another peer, and then starts again elsewhere.
std::pair<int, int> PortsNoOneDrawsFrom() {
  int first = 32768;
  int last = 60999;
#ifndef _WIN32
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  if (!(range >> first >> last)) {
    first = 32768;
    last = 60999;
  }
#endif
  if (first >= 11000) return {10000, first - 1};
  if (last <= 64000) return {last + 1, 65535};
  return {20000, 32767};  // the system draws from nearly everything: take what is least used
}

bool CanBind(int APort) {
  sockaddr_in a;
  const RawSocket s = LoopbackSocket(APort, a);
  if (s == kNoSocket) return false;
  const bool bound = ::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  CloseSocket(s);
  return bound;
}

// A port nothing holds at the moment of asking, or 0. Nothing keeps it free: the peer's own
// bind is what decides, and a lost race only costs a new start.
int UnheldPort() {
  static std::mt19937 gen{std::random_device{}()};
  const auto [low, high] = PortsNoOneDrawsFrom();
  std::uniform_int_distribution<int> pick(low, high);
  for (int i = 0; i < kPortChoices; ++i) {
    const int port = pick(gen);
    if (CanBind(port)) return port;
  }
  return 0;
}

bool SaysAddressInUse(const std::string& AOutput) {
  return AOutput.find("Address already in use") != std::string::npos ||
         AOutput.find("address already in use") != std::string::npos;
}

}  // namespace

LocalPeer::LocalPeer(Launch ALaunch, const fs::path& AOutputDir) : launch_(std::move(ALaunch)), outputDir_(AOutputDir) {
  if (!launch_.bindFailed) launch_.bindFailed = SaysAddressInUse;
  if (!launch_.answers) launch_.answers = AcceptsConnections;
  bool bindFailed = false;
  if (launch_.announcedPort) {
    ready_ = StartOn(0, bindFailed);
    return;
  }
  for (int i = 0; i < kStartsOnFreshPorts && !ready_; ++i) {
    const int port = UnheldPort();
    if (port == 0) return;
    bindFailed = false;
    ready_ = StartOn(port, bindFailed);
    if (!ready_ && !bindFailed) return;  // it did not come up in time: another start would not either
  }
}

LocalPeer::~LocalPeer() = default;

std::string LocalPeer::Output() const {
  std::ifstream in(output_, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool LocalPeer::StartOn(int APort, bool& ABindFailed) {
  process_.reset();
  port_ = 0;
  output_ = outputDir_ / ("peer-" + std::to_string(++starts_) + ".out");
  std::error_code ec;
  fs::remove(output_, ec);
  process_ = std::make_unique<BackgroundProcess>(launch_.program, launch_.args(APort), output_.string());
  if (!process_->Started()) return false;
  int port = APort;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(launch_.startLimitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string out = Output();
    if (port == 0) port = launch_.announcedPort(out);
    if (launch_.bindFailed(out)) {
      ABindFailed = true;
      return false;
    }
    if (!process_->Running()) {
      // A peer that was given its port and ends before it answers has not got it.
      ABindFailed = APort != 0;
      return false;
    }
    if (port > 0 && launch_.answers(port)) {
      port_ = port;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  return false;
}

int NumberAfter(const std::string& AText, const std::string& AMark) {
  const size_t at = AText.find(AMark);
  if (at == std::string::npos) return 0;
  int n = 0;
  for (size_t i = at + AMark.size(); i < AText.size() && AText[i] >= '0' && AText[i] <= '9' && n < 100000; ++i) {
    n = n * 10 + (AText[i] - '0');
  }
  return n;
}

bool AcceptsConnections(int APort) {
  sockaddr_in a;
  const RawSocket s = LoopbackSocket(APort, a);
  if (s == kNoSocket) return false;
  const bool connected = ::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  CloseSocket(s);
  return connected;
}

std::string Exchange(int APort, const std::string& ARequest, std::size_t AWant, int ALimitMs) {
  sockaddr_in a;
  const RawSocket s = LoopbackSocket(APort, a);
  if (s == kNoSocket) return "";
  std::string got;
  if (::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 &&
      ::send(s, ARequest.data(), static_cast<int>(ARequest.size()), kSendFlags) == static_cast<int>(ARequest.size())) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ALimitMs);
    char buf[4096];
    while (got.size() < AWant) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      PollFd p{};
      p.fd = s;
      p.events = POLLIN;
      if (PollSockets(&p, 1, static_cast<int>(left)) <= 0) continue;
      const auto n = ::recv(s, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  }
  CloseSocket(s);
  return got;
}

}  // namespace brondle::test
