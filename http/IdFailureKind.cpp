#include "http/IdFailureKind.h"

#include <cstdint>

#include "core/IdException.h"
#include "http/IdSSL.h"
#include "stack/IdSocketErrorCodes.h"

namespace brondle {

namespace {

template <class TFailure>
bool Is(const std::exception& AFailure) {
  return dynamic_cast<const TFailure*>(&AFailure) != nullptr;
}

// Answers that say "not now" rather than "not this": a time-out on either side, too many
// requests, and a server or gateway that failed or is overloaded.
bool StatusMayPass(int32_t ACode) {
  switch (ACode) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504: return true;
    default: return false;
  }
}

TIdFailureKind SocketErrorKind(int32_t ACode) {
  switch (ACode) {
    case Id_WSAECONNRESET:
    case Id_WSAECONNABORTED: return TIdFailureKind::ConnectionLost;
    case Id_WSAECONNREFUSED:
    case Id_WSAETIMEDOUT: return TIdFailureKind::Transient;
    default: return TIdFailureKind::Lasting;
  }
}

}  // namespace

TIdFailureKind ClassifyFailure(const std::exception& AFailure) {
  if (const auto* answer = dynamic_cast<const EIdHTTPProtocolException*>(&AFailure)) {
    return StatusMayPass(answer->ReplyErrorCode()) ? TIdFailureKind::TransientStatus : TIdFailureKind::Lasting;
  }
  if (const auto* socket = dynamic_cast<const EIdSocketError*>(&AFailure)) return SocketErrorKind(socket->ErrorCode());
  if (Is<EIdConnClosedGracefully>(AFailure) || Is<EIdTLSError>(AFailure)) return TIdFailureKind::ConnectionLost;
  // A refused certificate is refused again; a handshake that broke off may succeed.
  if (Is<EIdTLSVerifyError>(AFailure)) return TIdFailureKind::Lasting;
  if (Is<EIdTLSHandshakeError>(AFailure) || Is<EIdConnectTimeout>(AFailure) || Is<EIdReadTimeout>(AFailure) ||
      Is<EIdBodyCutShort>(AFailure)) {
    return TIdFailureKind::Transient;
  }
  return TIdFailureKind::Lasting;
}

}  // namespace brondle
