// tovlin fetching https URLs: securely, trusting what OpenSSL's default store names
// (SSL_CERT_FILE), with the usual console lines and the URL shown as given.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/ChildProcess.h"
#include "support/LineEnd.h"
#include "support/RangeServer.h"
#include "support/ScriptedServer.h"
#include "support/TlsFixture.h"

#ifdef TOVLIN_EXE

namespace fs = std::filesystem;
using namespace brondle::test;

namespace {

const std::string kBanner = "brondleHTTP 1.00 - (c) 2026 die brondleHTTP-Entwickler" + kEol + kEol;

// Binary mode keeps CR, LF and NUL bytes as they are. A file that cannot be opened gives an empty
// string, so a missing download fails the comparison with its body.
std::string ReadFile(const fs::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets a directory of its own, which is also the child's working directory, so the
// relative name out.bin lands there.
class TovlinHttps : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_PKI();
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("tovlin-https-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // With an error code argument, a failed removal is reported in ec instead of being thrown out
    // of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Runs tovlin with SSL_CERT_FILE naming ATrust (the child inherits it).
  ChildResult Run(const std::string& AUrl, const std::string& ATrust, const std::vector<std::string>& AOptions = {}) {
    // Has to live until RunChild returns, since the child takes over the environment when it
    // starts.
    ScopedEnv trust("SSL_CERT_FILE", ATrust);
    std::vector<std::string> args{AUrl, "out.bin"};
    args.insert(args.end(), AOptions.begin(), AOptions.end());
    return RunChild(TOVLIN_EXE, args, 20000, dir_.string());
  }

  fs::path dir_;
};

}  // namespace

TEST_F(TovlinHttps, DownloadsSecurelyAndShowsTheUrlAsGiven) {
  const std::string body("secure\0bytes\r\n", 14);
  ScriptedServer backend;
  backend.AddConnection(ConnScript().AwaitHead().Send("HTTP/1.1 200 OK\r\nContent-Length: 14\r\n\r\n" + body).Close());
  TlsFront front(TestPki::Get().Localhost(), backend.Port());
  ASSERT_TRUE(front.Ready());
  const std::string port = std::to_string(front.Port());
  const std::string url = "HtTpS://localhost:" + port + "/dir/file.bin";

  const ChildResult r = Run(url, TestPki::Get().CAFile());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kBanner + "Download:  " + url + kEol + "Speichern: " + (dir_ / "out.bin").string() + kEol);
  EXPECT_TRUE(ReadFile(dir_ / "out.bin") == body);
  EXPECT_EQ(backend.Received(0), "GET /dir/file.bin HTTP/1.1\r\nHost: localhost:" + port +
                                     "\r\nAccept: text/html, */*\r\nAccept-Encoding: identity\r\n"
                                     "User-Agent: Mozilla/3.0 (compatible; brondleHTTP Library)\r\n\r\n");
}

// /p over https: every further connection makes its own verified handshake with the same
// server, and the parts relayed through the TLS front make the file byte for byte.
// Each further connection is one of its own that resumes the first one's session: verified
// by the first handshake, under the same name and trust.
TEST_F(TovlinHttps, PartsComeOverConnectionsOfTheirOwnThatResumeTheFirstSession) {
  std::string doc(2 * 1024 * 1024 + 77, '\0');
  for (size_t i = 0; i < doc.size(); ++i) doc[i] = static_cast<char>((i * 7 + i / 1021) % 256);
  const bool systemResumes = !UnderWine();
  for (const bool tls12Only : {false, true}) {
    SCOPED_TRACE(tls12Only ? "TLS 1.2: one session for all" : "TLS 1.3: single-use tickets");
    RangeServer backend(doc, "\"tls-v1\"");
    backend.SetPolicy([](const RangeAsk& AAsk) {
      RangeAnswer answer;
      // The first answer slowly: the other connections begin their parts meanwhile.
      if (AAsk.Index == 0) {
        answer.Piece = 4096;
        answer.PauseMs = 10;
      }
      return answer;
    });
    TlsFront::Options options;
    options.tls12Only = tls12Only;
    TlsFront front(TestPki::Get().Localhost(), backend.Port(), options);
    ASSERT_TRUE(front.Ready());
    const std::string url = "https://localhost:" + std::to_string(front.Port()) + "/doc.bin";
    const ChildResult r = Run(url, TestPki::Get().CAFile(), {"/q", "/p:4"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(ReadFile(dir_ / "out.bin") == doc);
    int ranges = 0;
    for (const RangeAsk& ask : backend.Asks()) ranges += ask.First >= 0 ? 1 : 0;
    EXPECT_GE(ranges, 3);
    const std::vector<std::string> handshakes = front.Handshakes();
    ASSERT_GE(handshakes.size(), 4u);
    EXPECT_EQ(handshakes[0], "new");
    const auto reused = std::count(handshakes.begin(), handshakes.end(), "reused");
    if (!systemResumes) {
      EXPECT_EQ(reused, 0);
    } else if (tls12Only) {
      EXPECT_EQ(reused, static_cast<std::ptrdiff_t>(handshakes.size() - 1));
    } else {
      // Three connections start at once on the two tickets of the first handshake.
      EXPECT_GE(reused, 2);
    }
  }
}

// https_proxy opens a tunnel with CONNECT, whose head alone carries the proxy's credentials.
TEST_F(TovlinHttps, TunnelsThroughTheProxyTheEnvironmentNames) {
  ScriptedServer backend;
  backend.AddConnection(ConnScript().AwaitHead().Send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret").Close());
  TlsFront front(TestPki::Get().Localhost(), backend.Port());
  ASSERT_TRUE(front.Ready());
  ScriptedServer proxy;
  proxy.AddConnection(ConnScript().AwaitHead().Send("HTTP/1.1 200 Connection established\r\n\r\n").Relay(front.Port()));
  ScopedEnv httpsProxy("https_proxy", "http://pu:pp@127.0.0.1:" + std::to_string(proxy.Port()));
  ScopedEnv noProxy("no_proxy", "example.invalid");
  const std::string target = "localhost:" + std::to_string(front.Port());
  const std::string url = "https://" + target + "/doc";

  const ChildResult r = Run(url, TestPki::Get().CAFile());
  EXPECT_EQ(r.out, kBanner + "Download:  " + url + kEol + "Speichern: " + (dir_ / "out.bin").string() + kEol);
  EXPECT_EQ(ReadFile(dir_ / "out.bin"), "secret");
  const std::string connect = proxy.Received(0).substr(0, proxy.Received(0).find("\r\n\r\n") + 4);
  EXPECT_EQ(connect, "CONNECT " + target +
                         " HTTP/1.1\r\n"
                         "Pragma: no-cache\r\n"
                         "Proxy-Connection: keep-alive\r\n"
                         "Host: " +
                         target +
                         "\r\n"
                         "Accept: text/html, */*\r\n"
                         "User-Agent: Mozilla/3.0 (compatible; brondleHTTP Library)\r\n"
                         "Proxy-Authorization: Basic cHU6cHA=\r\n\r\n");
  EXPECT_EQ(backend.Received(0).find("Proxy-Authorization"), std::string::npos) << backend.Received(0);
}

TEST_F(TovlinHttps, NeverFallsBackToPlainText) {
  {
    SCOPED_TRACE("a server the system does not trust");
    ScriptedServer backend;
    TlsFront front(TestPki::Get().Localhost(), backend.Port());
    ASSERT_TRUE(front.Ready());
    const std::string url = "https://localhost:" + std::to_string(front.Port()) + "/x";
    const ChildResult r = Run(url, (dir_ / "no-such-store.pem").string());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kBanner + "Download:  " + url + kEol + "Fehler beim Download." + kEol);
    // SChannel checks the certificate after its last handshake flight, so the server may
    // have opened its side; nothing may have been sent over it.
    for (std::size_t i = 0; i < backend.ConnectionCount(); ++i) EXPECT_EQ(backend.Received(i), "");
  }
  {
    SCOPED_TRACE("a plain http server behind an https URL");
    ScriptedServer plain;
    plain.AddConnection(ConnScript().Pause(300).Send("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx").Close());
    const std::string url = "https://127.0.0.1:" + std::to_string(plain.Port()) + "/x";
    const ChildResult r = Run(url, TestPki::Get().CAFile());
    EXPECT_EQ(r.out, kBanner + "Download:  " + url + kEol + "Fehler beim Download." + kEol);
    EXPECT_FALSE(fs::exists(dir_ / "out.bin"));
    // What reached the server was a TLS handshake (a record of type 22), no request.
    ASSERT_FALSE(plain.Received(0).empty());
    EXPECT_EQ(plain.Received(0)[0], '\x16');
    EXPECT_EQ(plain.Received(0).find("GET"), std::string::npos);
  }
}

// A refused certificate would be refused again: /w does not ask a second time.
TEST_F(TovlinHttps, ARefusedCertificateIsNotTriedAgain) {
  ScriptedServer backend;
  TlsFront front(TestPki::Get().Untrusted(), backend.Port());
  ASSERT_TRUE(front.Ready());
  const std::string url = "https://localhost:" + std::to_string(front.Port()) + "/x";
  const ChildResult r = Run(url, TestPki::Get().CAFile(), {"/w:3"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kBanner + "Download:  " + url + kEol + "Fehler beim Download." + kEol);
  EXPECT_FALSE(fs::exists(dir_ / "out.bin"));
}

#ifndef _WIN32
// A plain download pays nothing for the TLS engine: libssl and libcrypto are loaded by the
// first https request, not with the program, and libcrypto alone by the first checksum. The
// dynamic loader's own log (LD_DEBUG) tells which libraries it mapped.
TEST_F(TovlinHttps, LoadsTheTLSLibrariesOnlyForAnHttpsDownload) {
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  ScriptedServer plain;
  plain.AddConnection(ConnScript().AwaitHead().Send(answer).Close());
  plain.AddConnection(ConnScript().AwaitHead().Send(answer).Close());
  ScriptedServer backend;
  backend.AddConnection(ConnScript().AwaitHead().Send(answer).Close());
  TlsFront front(TestPki::Get().Localhost(), backend.Port());
  ASSERT_TRUE(front.Ready());
  struct Case {
    const char* name;
    std::string url;
    std::vector<std::string> options;
    bool loadsTls;
    bool loadsCrypto;
  };
  // SHA-256 of "ok".
  const std::string checksum = "/s:sha-256=2689367b205c16ce32ed4200942b8b8b1e262dfc70d9bc9fbc77c49699a4f1df";
  const Case cases[] = {
      {"http", "http://127.0.0.1:" + std::to_string(plain.Port()) + "/x", {}, false, false},
      {"http-checked", "http://127.0.0.1:" + std::to_string(plain.Port()) + "/x", {checksum}, false, true},
      {"https", "https://localhost:" + std::to_string(front.Port()) + "/x", {}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stem = std::string("loader-") + c.name;
    {
      ScopedEnv debug("LD_DEBUG", "files");
      ScopedEnv output("LD_DEBUG_OUTPUT", (dir_ / stem).string());
      EXPECT_EQ(Run(c.url, TestPki::Get().CAFile(), c.options).exitCode, 0);
    }
    EXPECT_EQ(ReadFile(dir_ / "out.bin"), "ok");
    // One log per process, named after its id.
    std::string log;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().filename().string().rfind(stem + ".", 0) == 0) log += ReadFile(entry.path());
    }
    ASSERT_NE(log.find("file=libc.so"), std::string::npos) << "the loader kept no log";
    EXPECT_EQ(log.find("file=libssl.so") != std::string::npos, c.loadsTls);
    EXPECT_EQ(log.find("file=libcrypto.so") != std::string::npos, c.loadsCrypto);
  }
}
#endif

#endif  // TOVLIN_EXE
