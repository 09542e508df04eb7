/*
 * Builds throwaway certificates by running openssl as a child process, then starts a Python TLS
 * server that presents one of them. Failure is not thrown from here: the constructors return early
 * and leave the ready flag unset or the port at 0, which the Ready() methods report. A front puts
 * its port file and session log into the folder of the shared certificate set, so that set has to
 * exist first and outlive the front. Those two files are the only channel back from the server:
 * the constructor polls one for the port, and Handshakes() reads the other on demand.
 */
#include "support/TlsFixture.h"

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "app/ChildProcess.h"

namespace brondle::test {

namespace {

namespace fs = std::filesystem;

// Applies to each openssl run, not to the whole set, which takes 16 runs: one for each of the two
// authorities and two for each of the seven server certificates.
constexpr int kOpenSslLimitMs = 20000;
constexpr int kFrontStartLimitMs = 10000;

std::string SourceDir() { return BRONDLE_TEST_SUPPORT_DIR; }

// Tries up to 100 names built from the clock and a process-wide counter. create_directory returns
// false for a name already taken as well as for an error, so both lead to another try; an empty
// result means that none succeeded.
std::string MakeTempDir() {
  static std::atomic<int> counter{0};
  std::error_code ec;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    const fs::path dir =
        fs::temp_directory_path(ec) / ("brondle-tls-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    if (fs::create_directory(dir, ec)) return dir.string();
  }
  return std::string();
}

// A null value removes the variable. On Windows an empty string does the same, so there a variable
// cannot be set but empty.
void SetEnv(const char* AName, const char* AValue) {
#ifdef _WIN32
  _putenv_s(AName, AValue ? AValue : "");
#else
  if (AValue) {
    setenv(AName, AValue, 1);
  } else {
    unsetenv(AName);
  }
#endif
}

}  // namespace

// Keeps the name pointer without copying the text, so the name must outlive the guard; a string
// literal does.
ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    had_ = true;
    // Copied before the variable is changed, because the pointer from getenv may not survive the
    // change.
    old_ = old;
  }
  SetEnv(name, value.c_str());
}

// had_ tells a variable that was empty from one that was not set, which is removed again.
ScopedEnv::~ScopedEnv() { SetEnv(name_, had_ ? old_.c_str() : nullptr); }

// The static local is built once even when threads race to the first call, and its destructor
// removes the folder at normal program exit.
const TestPki& TestPki::Get() {
  static const TestPki pki;
  return pki;
}

TestPki::TestPki() {
  openssl_ = FindOnPath("openssl");
  if (openssl_.empty()) return;
  dir_ = MakeTempDir();
  if (dir_.empty()) return;
  const std::string caKey = dir_ + "/ca.key";
  caFile_ = dir_ + "/ca.pem";
  const std::string otherKey = dir_ + "/other-ca.key";
  const std::string otherCa = dir_ + "/other-ca.pem";
  // The authorities sign with RSA: wine's chain check rejects an ECDSA signature whose r or s
  // happens to be shorter than the curve's size ("certificate signature failure", about one
  // test CA in forty), which made the Windows tests fail at random. The servers' own keys stay
  // on P-256, so the handshakes still run on elliptic curves.
  auto makeCa = [&](const std::string& key, const std::string& cert, const std::string& cn) {
    return RunChild(openssl_,
                    {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
                     "-subj", "/CN=" + cn},
                    kOpenSslLimitMs)
               .exitCode == 0;
  };
  // The chain stops at the first failure, so ready_ means that every certificate exists. Both
  // authorities come first because the later calls sign with their files.
  ready_ = makeCa(caKey, caFile_, "brondle test CA") && makeCa(otherKey, otherCa, "brondle other CA") &&
           MakeLeaf("localhost", "DNS:localhost", caFile_, caKey, 2, localhost_) &&
           MakeLeaf("wronghost", "DNS:elsewhere.test", caFile_, caKey, 2, wrongHost_) &&
           MakeLeaf("expired", "DNS:localhost", caFile_, caKey, -1, expired_) &&
           MakeLeaf("untrusted", "DNS:localhost", otherCa, otherKey, 2, untrusted_) &&
           MakeLeaf("ip", "IP:127.0.0.1", caFile_, caKey, 2, ipAddress_) &&
           MakeLeaf("nameandip", "DNS:localhost,IP:127.0.0.1", caFile_, caKey, 2, nameAndIP_) &&
           // bücher.example, as a certificate names it
           MakeLeaf("international", "DNS:xn--bcher-kva.example", caFile_, caKey, 2, international_);
}

TestPki::~TestPki() {
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

// A negative number of days gives a certificate that expired as it was made.
bool TestPki::MakeLeaf(const std::string& name, const std::string& san, const std::string& caCert,
                       const std::string& caKey, int days, Leaf& out) {
  out.key = dir_ + "/" + name + ".key";
  out.cert = dir_ + "/" + name + ".pem";
  const std::string csr = dir_ + "/" + name + ".csr";
  const std::string ext = dir_ + "/" + name + ".ext";
  // The temporary stream closes at the end of this statement, so the extension file is complete
  // before openssl reads it.
  std::ofstream(ext) << "subjectAltName=" << san << "\nbasicConstraints=CA:FALSE\n";
  if (RunChild(openssl_,
               {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", out.key, "-out",
                csr, "-subj", "/CN=" + name},
               kOpenSslLimitMs)
          .exitCode != 0) {
    return false;
  }
  // The alternative names come from the extension file at signing; the request carries only the
  // common name. For "wronghost" that gives CN=wronghost with DNS:elsewhere.test.
  return RunChild(openssl_,
                  {"x509", "-req", "-in", csr, "-CA", caCert, "-CAkey", caKey, "-CAcreateserial", "-out", out.cert,
                   "-days", std::to_string(days), "-extfile", ext},
                  kOpenSslLimitMs)
             .exitCode == 0;
}

TlsFront::TlsFront(const TestPki::Leaf& leaf, int backendPort, Options options) {
  const std::string python = FindOnPath("python3");
  const TestPki& pki = TestPki::Get();
  if (python.empty() || !pki.Ready()) return;
  static std::atomic<int> counter{0};
  // The counter keeps fronts that live side by side apart: the first uses front-0.port and
  // front-0.sessions, the next front-1.
  const std::string stem = pki.Dir() + "/front-" + std::to_string(counter++);
  portFile_ = stem + ".port";
  sessionLog_ = stem + ".sessions";
  std::vector<std::string> args = {SourceDir() + "/tls_front.py",
                                   leaf.cert,
                                   leaf.key,
                                   std::to_string(backendPort),
                                   portFile_,
                                   "--session-log",
                                   sessionLog_};
  if (!options.closeNotify) args.push_back("--no-close-notify");
  if (options.tls1Only) args.push_back("--tls1-only");
  if (options.tls12Only) args.push_back("--tls12-only");
  if (options.twoPorts) args.push_back("--two-ports");
  if (options.reportClose) args.push_back("--report-close");
  process_ = std::make_unique<BackgroundProcess>(python, args);
  if (!process_->Started()) return;
  // The front writes its port once it listens.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFrontStartLimitMs);
  // Until the file exists and holds a positive number, the read fails and is tried again 20 ms
  // later, up to the deadline.
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(portFile_);
    int port = 0;
    if (in >> port && port > 0) {
      if (options.twoPorts && !(in >> secondPort_)) return;
      // Assigned only after the second port, if wanted, has been read, since a positive port_ is
      // what makes Ready() true.
      port_ = port;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TlsFront::~TlsFront() {
  // The process object goes before the files its child was given, as Windows can refuse to delete
  // a file that is still open.
  process_.reset();
  std::error_code ec;
  if (!portFile_.empty()) fs::remove(portFile_, ec);
  if (!sessionLog_.empty()) fs::remove(sessionLog_, ec);
}

// Reads the log afresh on each call; a missing log gives an empty list.
std::vector<std::string> TlsFront::Handshakes() const {
  std::vector<std::string> lines;
  std::ifstream in(sessionLog_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace brondle::test
