#pragma once

// How many connections one download keeps, and what becomes of a connection whose part
// failed. Servers cap their clients in different ways (a 503 or 429 past some number of
// connections, a reset, a refused connect): whatever the way, the download goes on with
// the connections that work and asks for no more than those for the rest of the run. It
// never fails because an extra connection failed; only a failure of the last connection
// can end it, after its /w attempts.

#include <cstdint>
#include <exception>

namespace brondle {

// What went wrong with one part's request.
enum class TPartFailure : uint8_t {
  Refused,      // the server would not take the connection now: a refused connect, 503, 429
  Broken,       // the connection broke: a reset, a close, a time-out, a body cut short, a 5xx
  Misfit,       // the answer was no part of this document: a 200, another range, length or validator
  Lasting,      // another attempt would fail the same way: a 404, a refused certificate, a malformed answer
  StoreFailed,  // the bytes could not be stored: no connection can help
  Untrusted,    // the part's bytes do not hash to its Content-Digest: the file is no longer trusted
};

// The kind of a failure of a part's request, told by what was thrown.
TPartFailure ClassifyPartFailure(const std::exception& AFailure, bool AStoreFailed);

// What the connection does next.
enum class TConnectionStep : uint8_t {
  Retire,     // gives its part back and ends; the others go on
  Retry,      // waits, then asks again for what its part still lacks
  StartOver,  // the last connection: the whole document is fetched again, from its first byte
  Fail,       // the download fails with this failure
};

class TConnectionGovernor {
 public:
  // AWanted connections at most; ARetries: further attempts of each part (/w).
  TConnectionGovernor(int AWanted, int ARetries);

  // Connections the run may hold now.
  int Allowed() const { return FAllowed; }
  int Active() const { return FActive; }
  // A connection may start (or take its next part) while no more than Allowed are busy.
  bool MayOpen() const { return FActive < FAllowed; }
  void Opened() { ++FActive; }
  // A connection ended (retired, or out of work).
  void Closed();
  // Parts with a different answer: one connection from now on, for the whole run.
  bool SingleFromNow() const { return FSingle; }

  // A part failed on one of the active connections. AAttempt: the part's attempts so far on
  // this connection (1 for the first); ADelivered: whether this connection has stored bytes.
  // A connection told to retire is no longer counted as active.
  TConnectionStep Failed(TPartFailure AFailure, int AAttempt, bool ADelivered);

 private:
  int FAllowed;
  int FActive = 0;
  int FRetries;
  bool FSingle = false;
};

}  // namespace brondle
