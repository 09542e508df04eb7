#pragma once

// One document over several connections at once (/p). The download's first connection has
// asked for the whole document; once its answer shows that parts are safe, the run splits
// what is missing, gives the first connection the front part and starts a thread for each
// further connection, each with its own client. Every part is checked before a byte of it
// is written, written at its offset into the one file, and counted in one progress figure.
// A connection that finishes takes half of the largest part still open; one the server
// refuses gives its part back and lowers the count. Console output of the run (retry lines,
// progress) is made one call at a time.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/ConnectionGovernor.h"
#include "app/PartPlan.h"
#include "app/DocumentClient.h"
#include "platform/Streams.h"

namespace brondle {

// Connections that "/p" asks for, and the fewest and most that "/p:N" may.
inline constexpr int kPartsByDefault = 4;
inline constexpr int kPartsAtLeast = 2;
inline constexpr int kPartsAtMost = 16;

// "/p" or "/p:N" in any letter case: the number of connections (N in decimal digits, brought
// into kPartsAtLeast..kPartsAtMost). Empty for any other text.
std::optional<int> ReadPartsOption(std::string_view AArg);

struct TPartsSettings {
  std::string URL;        // where the parts are asked for: the first answer's, after any redirects
  std::string Validator;  // the document's, named in every part's If-Range
  int64_t Length = 0;     // the document's
  int Connections = kPartsByDefault;
  int Retries = 0;  // further attempts of each part (/w)
  int32_t ReadTimeoutMs = kTovlinReadTimeoutMs;
  int64_t SmallestPart = IdSmallestPart;
  // A client for one further connection, made on that connection's thread.
  std::function<std::unique_ptr<TDocumentClient>()> CreateClient;
  // ABytes at AOffset of the file, which has the document's length already. Called from
  // several threads at once, for runs that never overlap.
  std::function<void(int64_t AOffset, const void* ABytes, int64_t ACount)> WriteAt;
  // A retry line; the wait before the retry; the bytes stored in all so far.
  std::function<void(const std::string& ALine)> Announce;
  std::function<void(int ASeconds)> Wait;
  std::function<void(int64_t AStored)> Progress;
  // The stored bytes as ranges, for the record of a download that may outlive its run:
  // called every kPartsRecordBytes stored (at most every kPartsRecordSeconds) and once when
  // the run ends without the whole document; one call at a time, never under the run's lock.
  std::function<void(const std::vector<TByteRange>& AStored)> Record;
};

// Syncing the file costs a moment of every connection's time: the record of parts moves on
// in larger steps than that of one connection.
inline constexpr int64_t kPartsRecordBytes = 4 << 20;
inline constexpr double kPartsRecordSeconds = 0.5;

enum class TPartsOutcome : uint8_t {
  Complete,   // every byte is stored
  StartOver,  // the parts did not fit the document: it is to be fetched again from its first byte
};

class TPartsRun {
 public:
  // AMissing: the bytes not yet stored.
  TPartsRun(TPartsSettings ASettings, const std::vector<TByteRange>& AMissing);
  // Stops and waits for every further connection.
  ~TPartsRun();
  TPartsRun(const TPartsRun&) = delete;
  TPartsRun& operator=(const TPartsRun&) = delete;

  // Splits the work, gives the first connection the part from AFrontFirst on and starts
  // the further connections.
  void Start(int64_t AFrontFirst);
  // Where the first connection's body goes from now on; its bytes arrive in order from
  // AFrontFirst on. When its part is done the stream ends the answer with a throw that
  // Finish knows.
  TStream& Front();
  // The first connection's answer has ended (AFailure: how, null when it ended whole). The
  // first connection goes on as one of the run's with AClient, then the run waits for the
  // others. Throws the failure that ended the download.
  TPartsOutcome Finish(TDocumentClient& AClient, std::exception_ptr AFailure);
  // The failure that ended the run was one of storing the bytes.
  bool StoreFailed() const;

  struct TConnection;

 private:
  class TPartStream;
  void RunConnection(TConnection& AConnection, std::exception_ptr AFirstFailure);
  void RunExtra();
  // Stores bytes of the connection's answer; answers false once its part has no room left.
  bool Store(TConnection& AConnection, const void* ABytes, int64_t ACount);
  void FetchPart(TConnection& AConnection, int64_t AFirst, int64_t ALast);
  // What the connection does after its part failed with AFailure (the lock held); nothing
  // when the failure cost nothing.
  std::optional<TConnectionStep> Judge(TConnection& AConnection, const std::exception& AFailure, int AAttempt);
  void CheckAnswer(TConnection& AConnection);
  // Ends the run for every connection (the lock held): with an outcome, or with a failure.
  void EndRun(std::optional<TPartsOutcome> AOutcome, std::exception_ptr AFailure, bool AStoreFailed);
  void StopExtras();
  // The stored ranges now (the lock held).
  std::vector<TByteRange> StoredNow() const;
  // Writes the record when a step is due (AForce: now); not under the run's lock.
  void RecordStep(bool AForce);

  TPartsSettings FSettings;
  mutable std::mutex FLock;
  TPartPlan FPlan;
  TConnectionGovernor FGovernor;
  int64_t FStoredTotal = 0;  // the document's bytes stored, by this run or before it
  int64_t FRecordedTotal = 0;
  double FRecordedAt = 0;
  std::mutex FRecordLock;
  // Set once: the run is over for every connection.
  bool FEnded = false;
  std::optional<TPartsOutcome> FOutcome;
  std::exception_ptr FFailure;
  bool FStoreFailed = false;
  std::unique_ptr<TConnection> FFront;
  std::unique_ptr<TPartStream> FFrontStream;
  std::vector<std::thread> FThreads;
};

}  // namespace brondle
