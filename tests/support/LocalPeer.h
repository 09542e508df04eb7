// Servers of the machine for the tests: a program no one here wrote (python3's http.server,
// nginx, tinyproxy, a SOCKS server) started on 127.0.0.1 for one test, stopped with the object.
//
// A port is never reserved and let go for the peer to take: between the two, any other test
// can bind it. So a peer that can listen on port 0 does, and says which port it got (the test
// reads it from the peer's output); a peer that must be given a port gets one outside the
// range the system hands out for port 0, and when it cannot bind that one (it ends, or its
// output says so) it is started again on another, a bounded number of times. Either way the
// peer is taken as ready only once something answers on its port the way this peer does.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace brondle::test {

class BackgroundProcess;

class LocalPeer {
 public:
  struct Launch {
    std::string program;
    // The peer's arguments for a start on APort (0: it picks its own port); may write its
    // configuration for that port first.
    std::function<std::vector<std::string>(int APort)> args;
    // Set for a peer that picks its own port: the port its output names, 0 while it names none.
    std::function<int(const std::string& AOutput)> announcedPort;
    // Whether the peer's output says it could not bind its port; unset: the system's text
    // for a port in use.
    std::function<bool(const std::string& AOutput)> bindFailed;
    // Whether what answers on APort is this peer, serving (a reply only it gives); unset: a
    // connection is accepted while the peer runs.
    std::function<bool(int APort)> answers;
    // How long one start may take to answer. Generous: under wine on a busy machine a host
    // program can take many seconds to listen.
    int startLimitMs = 60000;
  };

  // AOutputDir receives the peer's output, one file per start (peer-<n>.out).
  LocalPeer(Launch ALaunch, const std::filesystem::path& AOutputDir);
  ~LocalPeer();
  LocalPeer(const LocalPeer&) = delete;
  LocalPeer& operator=(const LocalPeer&) = delete;

  bool Ready() const { return ready_; }
  int Port() const { return port_; }
  int Starts() const { return starts_; }
  // What the last start wrote so far: the reason when it did not get ready.
  std::string Output() const;

 private:
  bool StartOn(int APort, bool& ABindFailed);

  Launch launch_;
  std::filesystem::path outputDir_;
  std::filesystem::path output_;
  std::unique_ptr<BackgroundProcess> process_;
  int port_ = 0;
  int starts_ = 0;
  bool ready_ = false;
};

// The number that follows the first AMark in AText ("port 8000" after "port "), 0 for none.
int NumberAfter(const std::string& AText, const std::string& AMark);

// Whether a connection to 127.0.0.1:APort is accepted.
bool AcceptsConnections(int APort);

// Sends ARequest to 127.0.0.1:APort and returns what comes back until the peer closes, AWant
// bytes have come, or ALimitMs has passed; "" when no connection is accepted.
std::string Exchange(int APort, const std::string& ARequest, std::size_t AWant, int ALimitMs);

}  // namespace brondle::test
