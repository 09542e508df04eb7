#pragma once

// What a failure of a request says about asking again: whether it is the kind that may pass
// (the network or the server was unlucky this once) or one that another attempt would only
// meet again. Callers build their own rules on it: the client's resending on a kept
// connection takes the lost connections, a downloader's retries take everything that may
// pass, each adding what only it knows.

#include <cstdint>
#include <exception>

namespace brondle {

enum class TIdFailureKind : uint8_t {
  // Asking again the same way fails the same way: a refused certificate, a malformed answer,
  // a status that is the server's verdict, a name that does not resolve, a failure to store
  // the body, anything not named below.
  Lasting,
  // The connection broke under the exchange: the peer closed it (also before its answer was
  // whole: a reset said politely), reset or aborted it, or the secure session on it failed.
  ConnectionLost,
  // No connection came about in time or at all, or the peer went silent: a connection
  // refused, a connect or read time-out, a secure handshake that broke off (not a
  // certificate that was refused), a body that ended before its framing said.
  Transient,
  // The server said "not now" rather than "not this": 408, 429, 500, 502, 503, 504.
  TransientStatus,
};

TIdFailureKind ClassifyFailure(const std::exception& AFailure);

// Everything but a lasting failure may pass with another attempt.
constexpr bool MayPass(TIdFailureKind AKind) { return AKind != TIdFailureKind::Lasting; }

}  // namespace brondle
