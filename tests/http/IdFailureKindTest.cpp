#include "http/IdFailureKind.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/IdException.h"
#include "http/IdSSL.h"
#include "platform/Errors.h"
#include "stack/IdSocketErrorCodes.h"

using namespace brondle;

namespace {

constexpr int32_t kHostNotFound = 11001;

template <class TFailure, class... TArgs>
std::shared_ptr<const std::exception> Failure(TArgs&&... AArgs) {
  return std::make_shared<const TFailure>(std::forward<TArgs>(AArgs)...);
}

std::shared_ptr<const std::exception> Status(int32_t ACode) {
  return Failure<EIdHTTPProtocolException>(ACode, "HTTP/1.1 " + std::to_string(ACode) + " X");
}

std::shared_ptr<const std::exception> Socket(int32_t ACode) {
  return Failure<EIdSocketError>(ACode, "Socket Error # " + std::to_string(ACode));
}

TEST(FailureKind, TellsLostConnectionsAndWhatMayPassFromWhatLasts) {
  using K = TIdFailureKind;
  struct Case {
    const char* Name;
    std::shared_ptr<const std::exception> Failure;
    TIdFailureKind Want;
  };
  const Case cases[] = {
      {"408", Status(408), K::TransientStatus},
      {"429", Status(429), K::TransientStatus},
      {"500", Status(500), K::TransientStatus},
      {"502", Status(502), K::TransientStatus},
      {"503", Status(503), K::TransientStatus},
      {"504", Status(504), K::TransientStatus},
      {"404", Status(404), K::Lasting},
      {"407", Status(407), K::Lasting},
      {"501", Status(501), K::Lasting},
      {"505", Status(505), K::Lasting},
      {"reset", Socket(Id_WSAECONNRESET), K::ConnectionLost},
      {"aborted", Socket(Id_WSAECONNABORTED), K::ConnectionLost},
      {"refused", Socket(Id_WSAECONNREFUSED), K::Transient},
      {"timed out", Socket(Id_WSAETIMEDOUT), K::Transient},
      {"host not found", Socket(kHostNotFound), K::Lasting},
      {"sent after shutdown", Socket(Id_WSAESHUTDOWN), K::Lasting},
      {"peer closed", Failure<EIdConnClosedGracefully>("closed"), K::ConnectionLost},
      {"secure session broke", Failure<EIdTLSError>("bad record mac"), K::ConnectionLost},
      {"handshake broke off", Failure<EIdTLSHandshakeError>("TLS handshake failed"), K::Transient},
      {"certificate refused", Failure<EIdTLSVerifyError>("certificate verify failed"), K::Lasting},
      {"connect time-out", Failure<EIdConnectTimeout>("Connect timed out."), K::Transient},
      {"read time-out", Failure<EIdReadTimeout>("Read timed out."), K::Transient},
      {"body cut short", Failure<EIdBodyCutShort>("cut"), K::Transient},
      {"malformed answer", Failure<EIdMalformedResponse>("bad"), K::Lasting},
      {"another range", Failure<EIdHTTPRangeMismatch>("elsewhere"), K::Lasting},
      {"socket closed here", Failure<EIdClosedSocket>("Disconnected."), K::Lasting},
      {"not connected", Failure<EIdNotConnected>("Not Connected"), K::Lasting},
      {"full disk", Failure<EWriteError>("Stream write error. No space left on device"), K::Lasting},
      {"not ours", Failure<std::runtime_error>("other"), K::Lasting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ClassifyFailure(*c.Failure), c.Want);
  }
}

}  // namespace
