// A loopback server of one document that answers range requests the way an HTTP/1.1 file
// server does (206 with Content-Range while If-Range matches, 200 with the whole document
// otherwise), over persistent connections, with a policy per request that can make any one
// answer go wrong: another status, another validator or range, a reset, a slow body. It
// records every request head. Every wait is bounded and the destructor stops every thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSockets.h"

namespace brondle::test {

// One request as the server read it.
struct RangeAsk {
  int Connection = 0;  // in accept order, from 0
  int Index = 0;       // among all requests, in arrival order, from 0
  std::string Head;
  int64_t First = -1;  // of "Range: bytes=First-Last"; -1 without a range
  int64_t Last = -1;   // -1 for a range to the end
  std::string IfRange;
};

// What the server does with one request.
struct RangeAnswer {
  int Status = 0;                      // not 0: this status with an empty body instead of the document
  std::string ETag;                    // sent instead of the document's (empty: the document's)
  const std::string* Bytes = nullptr;  // sent instead of the document's bytes (same length)
  std::string ContentRange;            // sent instead of the right one (empty: the right one)
  bool Whole = false;                  // a 200 with the whole document, whatever was asked
  bool ResetNow = false;               // a reset instead of any answer
  int64_t CloseAfter = -1;             // the connection closed after this many body bytes
  std::size_t Piece = 0;               // the body in pieces of this many bytes ...
  int PauseMs = 0;                     // ... with this pause between them
  // Further header lines, each with its CR LF, made from the body about to be sent (the
  // whole document or the part asked for): a digest field of those bytes, or of others.
  std::function<std::string(const std::string& ABody)> Lines;
};

class RangeServer {
 public:
  using Policy = std::function<RangeAnswer(const RangeAsk&)>;

  // AETag empty: no ETag (and so no validator) at all. AAcceptRanges false: no
  // Accept-Ranges line, but ranges are still served.
  RangeServer(std::string ADocument, std::string AETag, bool AAcceptRanges = true);
  ~RangeServer();
  RangeServer(const RangeServer&) = delete;
  RangeServer& operator=(const RangeServer&) = delete;

  // Called for each request, one at a time, before its answer.
  void SetPolicy(Policy APolicy);
  // From now on the document is another one (a policy may call it).
  void ChangeDocument(std::string ADocument, std::string AETag);
  // Closes the listening socket: every further connect is refused.
  void StopAccepting();

  int Port() const { return FPort; }
  std::string BaseUrl() const;
  std::vector<RangeAsk> Asks() const;
  int Connections() const;
  // The body bytes sent in all.
  int64_t BodyBytesSent() const { return FBodyBytes.load(); }

 private:
  void AcceptLoop();
  void Serve(RawSocket AFd, int AConnection);
  bool SendAll(RawSocket AFd, const char* AData, std::size_t ACount);
  bool Stopped() const;

  std::string FDocument;
  std::string FETag;
  const bool FAcceptRanges;
  Policy FPolicy;
  // The policy sees one request at a time, so its own counters need no lock.
  std::mutex FPolicyLock;
  mutable std::mutex FLock;
  RawSocket FListen = kNoSocket;
  int FPort = 0;
  bool FStop = false;
  int FConnections = 0;
  std::vector<RangeAsk> FAsks;
  std::atomic<int64_t> FBodyBytes{0};
  std::vector<std::thread> FThreads;
  std::thread FAcceptThread;
};

}  // namespace brondle::test
