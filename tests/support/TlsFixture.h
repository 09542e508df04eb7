// Certificates and a TLS server for the secure-transport tests, made at test time.
//
// TestPki makes a test CA and server certificates with the `openssl` command in a temporary
// folder (short-lived, removed at the end); TlsFront runs tests/support/tls_front.py, a TLS
// server on Python's ssl module that relays the plain bytes to a scripted server, so a test
// scripts the HTTP answer byte for byte and meets a TLS peer that no one here wrote. Both
// report !Ready() when the machine lacks the tools, and the tests then skip; an openssl that is
// there but fails is a failure, not a reason to skip.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace brondle::test {

class BackgroundProcess;

class TestPki {
 public:
  struct Leaf {
    std::string cert;  // PEM file of the certificate
    std::string key;   // PEM file of its key
  };

  // The one set of the test run, made on first use.
  static const TestPki& Get();

  bool Ready() const { return ready_; }
  bool HasOpenSsl() const { return !openssl_.empty(); }
  const std::string& Dir() const { return dir_; }
  // The test CA that the tests trust.
  const std::string& CAFile() const { return caFile_; }

  // Certificates signed by the test CA unless said otherwise:
  const Leaf& Localhost() const { return localhost_; }          // DNS localhost
  const Leaf& WrongHost() const { return wrongHost_; }          // DNS elsewhere.test
  const Leaf& Expired() const { return expired_; }              // DNS localhost, expired
  const Leaf& Untrusted() const { return untrusted_; }          // DNS localhost, from another CA
  const Leaf& IPAddress() const { return ipAddress_; }          // IP 127.0.0.1 only
  const Leaf& NameAndIP() const { return nameAndIP_; }          // DNS localhost and IP 127.0.0.1
  const Leaf& International() const { return international_; }  // DNS xn--bcher-kva.example

  TestPki();
  ~TestPki();
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

 private:
  bool MakeLeaf(const std::string& name, const std::string& san, const std::string& caCert, const std::string& caKey,
                int days, Leaf& out);

  bool ready_ = false;
  std::string openssl_;
  std::string dir_;
  std::string caFile_;
  Leaf localhost_, wrongHost_, expired_, untrusted_, ipAddress_, nameAndIP_, international_;
};

class TlsFront {
 public:
  struct Options {
    bool closeNotify = true;   // false: the session ends by closing the socket alone
    bool tls1Only = false;     // offers nothing but TLS 1.0
    bool reportClose = false;  // the backend receives "[close_notify]" or "[cut]" when the client ends
    bool tls12Only = false;    // offers nothing but TLS 1.2
    bool twoPorts = false;     // listens on a second port too, serving the same sessions
  };

  // Serves TLS with `leaf` on 127.0.0.1 and relays to 127.0.0.1:backendPort.
  TlsFront(const TestPki::Leaf& leaf, int backendPort, Options options);
  TlsFront(const TestPki::Leaf& leaf, int backendPort) : TlsFront(leaf, backendPort, Options()) {}
  ~TlsFront();
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  bool Ready() const { return port_ > 0; }
  int Port() const { return port_; }
  int SecondPort() const { return secondPort_; }  // 0 without twoPorts
  // How each handshake so far went, in order: "new" or "reused" (an earlier session resumed).
  std::vector<std::string> Handshakes() const;

 private:
  std::unique_ptr<BackgroundProcess> process_;
  std::string portFile_;
  std::string sessionLog_;
  int port_ = 0;
  int secondPort_ = 0;
};

// Sets an environment variable (SSL_CERT_FILE, for one) for the lifetime of the guard; a
// child process started meanwhile inherits it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace brondle::test

// For a test (or a fixture's SetUp) that needs the certificates.
#define REQUIRE_TEST_PKI()                                                                             \
  if (!::brondle::test::TestPki::Get().HasOpenSsl()) GTEST_SKIP() << "the openssl command is missing"; \
  ASSERT_TRUE(::brondle::test::TestPki::Get().Ready()) << "the openssl command failed to make the test certificates"
