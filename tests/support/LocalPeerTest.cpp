#include "support/LocalPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/ChildProcess.h"
#include "support/ScriptedServer.h"
#include "support/TestFiles.h"
#include "support/TestSockets.h"

using namespace brondle::test;

namespace {

// Another test's listener on APort, there before the peer binds it: it accepts and never answers.
class Squatter {
 public:
  explicit Squatter(int APort) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(APort));
    listening_ =
        fd_ != kNoSocket && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
  }
  ~Squatter() {
    if (fd_ != kNoSocket) CloseSocket(fd_);
  }
  Squatter(const Squatter&) = delete;
  Squatter& operator=(const Squatter&) = delete;
  bool Listening() const { return listening_; }

 private:
  RawSocket fd_ = kNoSocket;
  bool listening_ = false;
};

// python3's http.server, which names itself in every answer.
LocalPeer::Launch PythonServer(const std::string& APython, const std::filesystem::path& ARoot) {
  LocalPeer::Launch launch;
  launch.program = APython;
  launch.args = [APython, ARoot](int APort) {
    return std::vector<std::string>{"-u",     "-m",        "http.server", std::to_string(APort),
                                    "--bind", "127.0.0.1", "--directory", ARoot.string()};
  };
  launch.answers = [](int APort) {
    return Exchange(APort, "GET /mark HTTP/1.0\r\n\r\n", 4096, kServerWaitMs).find("\r\nServer: SimpleHTTP/") !=
           std::string::npos;
  };
  return launch;
}

}  // namespace

// The race every shared port invites: the port chosen for a peer is taken before the peer
// binds it. The peer must come up on another port, not be mistaken for the squatter.
TEST(LocalPeer, APeerThatFindsItsPortTakenStartsAgainOnAnother) {
  const std::string python = FindOnPath("python3");
  if (python.empty()) GTEST_SKIP() << "python3 is not installed";
  ScratchDir dir("brondle-peer-");
  LocalPeer::Launch launch = PythonServer(python, dir.Path());
  std::optional<Squatter> squatter;
  int taken = 0;
  const auto args = launch.args;
  launch.args = [&](int APort) {
    if (!squatter) {
      squatter.emplace(APort);
      taken = APort;
    }
    return args(APort);
  };
  LocalPeer peer(launch, dir.Path());
  ASSERT_TRUE(squatter && squatter->Listening());
  ASSERT_TRUE(peer.Ready()) << peer.Output();
  EXPECT_EQ(peer.Starts(), 2);
  EXPECT_NE(peer.Port(), taken);
  EXPECT_NE(Exchange(peer.Port(), "GET / HTTP/1.0\r\n\r\n", 1 << 16, kServerWaitMs).find("\r\nServer: SimpleHTTP/"),
            std::string::npos);
}

// A peer that never gets to listening is given up within its limit, whichever way it was started.
TEST(LocalPeer, APeerThatNeverListensIsGivenUpWithinItsLimit) {
  const std::string python = FindOnPath("python3");
  if (python.empty()) GTEST_SKIP() << "python3 is not installed";
  for (const bool announces : {true, false}) {
    SCOPED_TRACE(announces ? "announces its port" : "is given a port");
    ScratchDir dir("brondle-peer-");
    LocalPeer::Launch launch;
    launch.program = python;
    launch.args = [](int) { return std::vector<std::string>{"-c", "import time; time.sleep(60)"}; };
    if (announces) launch.announcedPort = [](const std::string& AOutput) { return NumberAfter(AOutput, " port "); };
    launch.startLimitMs = 1500;
    const auto start = std::chrono::steady_clock::now();
    LocalPeer peer(launch, dir.Path());
    EXPECT_FALSE(peer.Ready());
    EXPECT_EQ(peer.Starts(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
}

TEST(NumberAfter, ReadsTheDigitsAfterTheFirstMark) {
  const struct {
    const char* text;
    int want;
  } cases[] = {
      {"Serving HTTP on 127.0.0.1 port 41234 (http://127.0.0.1:41234/) ...", 41234},
      {"Serving HTTP on 127.0.0.1 port ", 0},
      {"nothing here", 0},
      {" port 8x port 9", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NumberAfter(c.text, " port "), c.want);
  }
}
