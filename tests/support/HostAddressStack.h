#pragma once

// A name service for tests. While a HostAddressStack lives, the shared stack is the
// platform's own with its name look-ups answered from a table the test gives, so that a test
// decides which addresses (loopback ones only) a name has and in which order. A name that is
// not in the table is not found; nothing is asked of the machine's resolver. Peers puts a
// server, a silent listener or nothing at each of those addresses, all on one port.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "stack/IdStack.h"
#include "stack/IdStackBSDBase.h"
#include "stack/PlatformStack.h"
#include "support/ScriptedServer.h"

namespace brondle::test {

class HostAddressStack {
 public:
  using Table = std::map<std::string, TIdHostAddresses>;

  // Registers the table's stack class; the first component created afterwards makes the
  // shared stack of it. Refuses while a shared stack exists, which would go on answering.
  explicit HostAddressStack(Table ANames) {
    for (const auto& [name, addresses] : ANames) {
      for (const TIdHostAddress& a : addresses) {
        if (!IsLoopback(a)) throw std::invalid_argument("not a loopback address: " + a.IP);
      }
    }
    if (LiveComponentCount() != 0) throw std::logic_error("a shared stack exists already");
    {
      std::lock_guard<std::mutex> lock(State().Lock);
      State().Names = std::move(ANames);
      State().Asked.clear();
    }
    FPrevious = RegisteredStackClass();
    SetRegisteredStackClass(&Create);
  }
  ~HostAddressStack() { SetRegisteredStackClass(FPrevious); }
  HostAddressStack(const HostAddressStack&) = delete;
  HostAddressStack& operator=(const HostAddressStack&) = delete;

  // The names looked up so far, in order.
  std::vector<std::string> Asked() const {
    std::lock_guard<std::mutex> lock(State().Lock);
    return State().Asked;
  }

 private:
  struct TState {
    std::mutex Lock;
    Table Names;
    std::vector<std::string> Asked;
  };
  static TState& State() {
    static TState state;
    return state;
  }

  static bool IsLoopback(const TIdHostAddress& A) {
    return A.IPVersion == Id_IPv6 ? A.IP == "0:0:0:0:0:0:0:1" : A.IP.rfind("127.", 0) == 0;
  }

  class TTableStack : public brondle::testing::TPlatformStack {
   public:
    // The answer as the table has it, both families: keeping to one is the caller's part.
    TIdHostAddresses LookupHostAddresses(const std::string& AHostName, std::optional<TIdIPVersion>) override {
      std::lock_guard<std::mutex> lock(State().Lock);
      State().Asked.push_back(AHostName);
      const auto it = State().Names.find(AHostName);
      if (it == State().Names.end() || it->second.empty()) RaiseForErrorCode(Id_WSAHOST_NOT_FOUND);
      return it->second;
    }
    std::string LookupHostAddress(const std::string& AHostName, TIdIPVersion AIPVersion) override {
      for (const TIdHostAddress& a : LookupHostAddresses(AHostName, AIPVersion)) {
        if (a.IPVersion == AIPVersion) return a.IP;
      }
      RaiseForErrorCode(Id_WSANO_DATA);
    }
  };

  static std::unique_ptr<TIdStack> Create() { return std::make_unique<TTableStack>(); }

  TIdStackClass FPrevious = nullptr;
};

// What is at one address of the test name, on the port they all share.
enum class Peer { Serves, Refuses, Silent };

struct Address {
  const char* ip;  // a loopback address
  Peer peer;
};

// The peers of one case, all on one port: a server where one serves, a listener with a full
// queue where one stays silent, nothing where one refuses.
class Peers {
 public:
  // AScript gives the script of the server at an address; by default it says "hello from"
  // the address in one line and keeps the connection open.
  explicit Peers(const std::vector<Address>& AAddresses,
                 std::function<ConnScript(const std::string&)> AScript = nullptr) {
    // The port comes from the first bind; when another address cannot have it, all start over.
    for (int round = 0; round < 20 && !Bind(AAddresses, AScript); ++round) {
    }
    if (port_ == 0) throw std::runtime_error("no port free on every address of the case");
  }
  int Port() const { return port_; }
  // How many connections the server at AIP accepted.
  size_t Accepted(const std::string& AIP) const {
    const auto it = servers_.find(AIP);
    return it == servers_.end() ? 0 : it->second->ConnectionCount();
  }
  // What connection AIndex of the server at AIP received.
  std::string Received(const std::string& AIP, size_t AIndex = 0) const {
    const auto it = servers_.find(AIP);
    return it == servers_.end() ? std::string() : it->second->Received(AIndex);
  }

 private:
  bool Bind(const std::vector<Address>& AAddresses, const std::function<ConnScript(const std::string&)>& AScript) {
    servers_.clear();
    silent_.clear();
    port_ = 0;
    int port = 0;
    for (const Address& a : AAddresses) {
      try {
        if (a.peer == Peer::Serves) {
          auto server = std::make_unique<ScriptedServer>(a.ip, port);
          server->SetDefaultScript(AScript ? AScript(a.ip)
                                           : ConnScript().Send("hello from " + std::string(a.ip) + "\n").KeepOpen());
          port = server->Port();
          servers_[a.ip] = std::move(server);
        } else if (a.peer == Peer::Silent) {
          auto listener = std::make_unique<StalledListener>(a.ip, port);
          if (!listener->Ready()) return false;
          port = listener->Port();
          silent_.push_back(std::move(listener));
        }
      } catch (const std::runtime_error&) {
        return false;
      }
    }
    // A case of refusing addresses only still needs a port where nothing listens.
    if (port == 0) port = ScriptedServer().Port();
    port_ = port;
    return true;
  }

  int port_ = 0;
  std::map<std::string, std::unique_ptr<ScriptedServer>> servers_;
  std::vector<std::unique_ptr<StalledListener>> silent_;
};

}  // namespace brondle::test
