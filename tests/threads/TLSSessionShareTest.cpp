// Secure connections on several threads that share their sessions, as the parts of one
// download do: all of them get through, whether a session is left for them or not.

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/ChildProcess.h"
#include "core/IdException.h"
#include "http/IdHTTP.h"
#include "support/ScriptedServer.h"
#include "support/TlsFixture.h"
#include "tls/IdTLSIOHandler.h"

using namespace brondle;
using brondle::test::ConnScript;
using brondle::test::ScriptedServer;
using brondle::test::TestPki;
using brondle::test::TlsFront;

namespace {

// The handler is declared before the HTTP component and so destroyed after it, because the
// component is given its address.
struct SharingClient {
  TIdTLSIOHandler tls;
  TIdHTTP http;
  explicit SharingClient(const std::shared_ptr<TIdTLSSessionShare>& AShare) {
    tls.CAFile = TestPki::Get().CAFile();
    tls.SetSessionShare(AShare);
    http.SetIOHandler(&tls);
    http.SetReadTimeout(10000);
  }
};

}  // namespace

// For each protocol version, one client connects alone to fill the share, then six more connect
// together, each with its own handler and component.
TEST(TLSSessionShare, ConnectionsStartedAtOnceAllGetThroughAndResumeWhatIsLeft) {
  REQUIRE_TEST_PKI();
  struct Case {
    const char* name;
    bool tls12Only;
  };
  const Case cases[] = {{"TLS 1.3: single-use tickets", false}, {"TLS 1.2: one session for all", true}};
  constexpr int kAtOnce = 6;
  // Under Wine the test expects full handshakes throughout, but the downloads must still succeed.
  const bool systemResumes = !brondle::test::UnderWine();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer backend;
    backend.SetDefaultScript(
        ConnScript().AwaitHead().Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok").KeepOpen());
    TlsFront::Options options;
    options.tls12Only = c.tls12Only;
    TlsFront front(TestPki::Get().Localhost(), backend.Port(), options);
    ASSERT_TRUE(front.Ready());
    const std::string url = "https://localhost:" + std::to_string(front.Port()) + "/doc";
    // A fresh share for each case keeps sessions of the previous front out of this one.
    const auto share = std::make_shared<TIdTLSSessionShare>();
    SharingClient first(share);
    EXPECT_EQ(first.http.GetDocument(url), "ok");

    // Sized before the threads start, so each thread writes only its own element and no lock is
    // needed.
    std::vector<std::string> bodies(kAtOnce);
    std::vector<std::string> failures(kAtOnce);
    std::latch start(kAtOnce);
    std::vector<std::thread> threads;
    for (int i = 0; i < kAtOnce; ++i) {
      threads.emplace_back([&, i] {
        try {
          SharingClient client(share);
          // Holds each thread until all six clients are built, so that their requests start
          // together.
          start.arrive_and_wait();
          bodies[i] = client.http.GetDocument(url);
        } catch (const std::exception& failure) {
          // An exception that left the thread function would terminate the program, so its text is
          // kept for the checks after the joins.
          failures[i] = failure.what();
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < kAtOnce; ++i) {
      EXPECT_EQ(bodies[i], "ok") << i;
      EXPECT_EQ(failures[i], "") << i;
    }
    const std::vector<std::string> handshakes = front.Handshakes();
    // One handshake from the first client plus six makes seven; a retry on a new connection would
    // show up as an extra line. It is an ASSERT because the next check indexes the list.
    ASSERT_EQ(handshakes.size(), 1u + kAtOnce);
    EXPECT_EQ(handshakes[0], "new");
    const auto reused = std::count(handshakes.begin(), handshakes.end(), "reused");
    if (!systemResumes) {
      EXPECT_EQ(reused, 0);
    } else if (c.tls12Only) {
      // A TLS 1.2 session can be resumed repeatedly, so the one left by the first client serves
      // all six.
      EXPECT_EQ(reused, kAtOnce);
    } else {
      // The first handshake leaves two tickets, each good for one of the others.
      EXPECT_GE(reused, 2);
    }
  }
}
