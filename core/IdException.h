#pragma once

// The library's failure classes. Every failure is raised as one of these; what() is the
// message. Each class offers class-level raise operations (ThrowNew, ThrowWhen, ...) that
// raise an instance of the class they are called on, so EIdReadTimeout::ThrowNew("x")
// throws EIdReadTimeout even though the operation is declared once for the whole tree.

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace brondle {

class EIdExceptionBase : public std::exception {
 public:
  explicit EIdExceptionBase(std::string AMsg) : FMessage(std::move(AMsg)) {}

  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const noexcept { return FMessage; }

  [[noreturn]] static void ThrowNew(const std::string& AMsg) { throw EIdExceptionBase(AMsg); }
  static void ThrowWhen(bool ACondition, const std::string& AMsg) {
    if (ACondition) throw EIdExceptionBase(AMsg);
  }
  static void ThrowUnless(bool ACondition, const std::string& AMsg) {
    if (!ACondition) throw EIdExceptionBase(AMsg);
  }
  template <class TRef>
  static void ThrowWhenPresent(const TRef& ARef, const std::string& AMsg) {
    if (static_cast<bool>(ARef)) throw EIdExceptionBase(AMsg);
  }
  template <class TRef>
  static void ThrowWhenAbsent(const TRef& ARef, const std::string& AMsg) {
    if (!static_cast<bool>(ARef)) throw EIdExceptionBase(AMsg);
  }
  static void ThrowOutsideRange(int64_t AValue, int64_t ALow, int64_t AHigh, const std::string& AMsg) {
    if (AValue < ALow || AValue > AHigh) throw EIdExceptionBase(AMsg);
  }

 private:
  std::string FMessage;
};

// Gives the class `TSelf` (deriving from `TBase`) its own raise operations and the
// constructors of its base. Every class of the tree derives through this helper; the
// operations of the most-derived class hide those of its bases.
template <class TSelf, class TBase>
class EIdRaising : public TBase {
 public:
  using TBase::TBase;

  // Forwards to any constructor of the class, so data-carrying classes can be raised
  // with their extra values as well: EIdSocketError::ThrowNew(10054, "...").
  template <class... TArgs>
  [[noreturn]] static void ThrowNew(TArgs&&... AArgs) {
    throw TSelf(std::forward<TArgs>(AArgs)...);
  }
  static void ThrowWhen(bool ACondition, const std::string& AMsg) {
    if (ACondition) throw TSelf(AMsg);
  }
  static void ThrowUnless(bool ACondition, const std::string& AMsg) {
    if (!ACondition) throw TSelf(AMsg);
  }
  template <class TRef>
  static void ThrowWhenPresent(const TRef& ARef, const std::string& AMsg) {
    if (static_cast<bool>(ARef)) throw TSelf(AMsg);
  }
  template <class TRef>
  static void ThrowWhenAbsent(const TRef& ARef, const std::string& AMsg) {
    if (!static_cast<bool>(ARef)) throw TSelf(AMsg);
  }
  static void ThrowOutsideRange(int64_t AValue, int64_t ALow, int64_t AHigh, const std::string& AMsg) {
    if (AValue < ALow || AValue > AHigh) throw TSelf(AMsg);
  }
};

// A class of the tree that carries nothing beyond its message.
#define BRONDLE_EXCEPTION_CLASS(Name, Base)               \
  class Name : public ::brondle::EIdRaising<Name, Base> { \
   public:                                                \
    using ::brondle::EIdRaising<Name, Base>::EIdRaising;  \
  }

BRONDLE_EXCEPTION_CLASS(EIdException, EIdExceptionBase);

// Failures the caller is expected to treat as a normal end rather than report.
BRONDLE_EXCEPTION_CLASS(EIdSilentException, EIdException);
BRONDLE_EXCEPTION_CLASS(EIdConnClosedGracefully, EIdSilentException);

BRONDLE_EXCEPTION_CLASS(EIdSocketHandleError, EIdException);
BRONDLE_EXCEPTION_CLASS(EIdPackageSizeTooBig, EIdSocketHandleError);
BRONDLE_EXCEPTION_CLASS(EIdNotAllBytesSent, EIdSocketHandleError);
BRONDLE_EXCEPTION_CLASS(EIdCouldNotBindSocket, EIdSocketHandleError);
BRONDLE_EXCEPTION_CLASS(EIdCanNotBindPortInRange, EIdSocketHandleError);
BRONDLE_EXCEPTION_CLASS(EIdInvalidPortRange, EIdSocketHandleError);
BRONDLE_EXCEPTION_CLASS(EIdCannotSetIPVersionWhenConnected, EIdSocketHandleError);

BRONDLE_EXCEPTION_CLASS(EIdTCPConnectionError, EIdException);
BRONDLE_EXCEPTION_CLASS(EIdObjectTypeNotSupported, EIdTCPConnectionError);
BRONDLE_EXCEPTION_CLASS(EIdIOHandlerPropInvalid, EIdTCPConnectionError);
BRONDLE_EXCEPTION_CLASS(EIdNoDataToRead, EIdTCPConnectionError);
BRONDLE_EXCEPTION_CLASS(EIdFileNotFound, EIdTCPConnectionError);

BRONDLE_EXCEPTION_CLASS(EIdStackError, EIdException);
BRONDLE_EXCEPTION_CLASS(EIdStackInitializationFailed, EIdStackError);
BRONDLE_EXCEPTION_CLASS(EIdStackSetSizeExceeded, EIdStackError);
BRONDLE_EXCEPTION_CLASS(EIdIPVersionUnsupported, EIdStackError);

// An operating-system socket failure. The stack builds the complete message; the code
// stays readable so callers can tell a closed descriptor from a real failure.
class EIdSocketError : public EIdRaising<EIdSocketError, EIdException> {
 public:
  explicit EIdSocketError(std::string AMsg) : EIdRaising(std::move(AMsg)) {}
  EIdSocketError(int32_t AErrorCode, std::string AMsg) : EIdRaising(std::move(AMsg)), FErrorCode(AErrorCode) {}

  int32_t ErrorCode() const noexcept { return FErrorCode; }

 private:
  int32_t FErrorCode = 0;
};
BRONDLE_EXCEPTION_CLASS(EIdNotASocket, EIdSocketError);

BRONDLE_EXCEPTION_CLASS(EIdReplyError, EIdException);

class EIdReplyRFCError : public EIdRaising<EIdReplyRFCError, EIdReplyError> {
 public:
  explicit EIdReplyRFCError(std::string AMsg) : EIdRaising(std::move(AMsg)) {}
  EIdReplyRFCError(int32_t AErrorCode, std::string AMsg) : EIdRaising(std::move(AMsg)), FReplyErrorCode(AErrorCode) {}

  int32_t ReplyErrorCode() const noexcept { return FReplyErrorCode; }

 private:
  int32_t FReplyErrorCode = 0;
};

// Raised for an HTTP answer the request did not accept: the message is the status line,
// ErrorBody the body the server sent with it.
class EIdHTTPProtocolException : public EIdRaising<EIdHTTPProtocolException, EIdReplyRFCError> {
 public:
  explicit EIdHTTPProtocolException(std::string AMsg) : EIdRaising(std::move(AMsg)) {}
  EIdHTTPProtocolException(int32_t AErrorCode, std::string AMsg, std::string AErrorBody = {})
      : EIdRaising(AErrorCode, std::move(AMsg)), FErrorMessage(std::move(AErrorBody)) {}

  const std::string& ErrorBody() const noexcept { return FErrorMessage; }

 private:
  std::string FErrorMessage;
};

BRONDLE_EXCEPTION_CLASS(EIdSocksError, EIdException);
BRONDLE_EXCEPTION_CLASS(EIdSocksRequestFailed, EIdSocksError);
BRONDLE_EXCEPTION_CLASS(EIdSocksRequestServerFailed, EIdSocksError);
BRONDLE_EXCEPTION_CLASS(EIdSocksRequestIdentFailed, EIdSocksError);
BRONDLE_EXCEPTION_CLASS(EIdSocksUnknownError, EIdSocksError);
BRONDLE_EXCEPTION_CLASS(EIdSocksServerRespondError, EIdSocksError);
BRONDLE_EXCEPTION_CLASS(EIdSocksAuthMethodError, EIdSocksError);
BRONDLE_EXCEPTION_CLASS(EIdSocksAuthError, EIdSocksError);
BRONDLE_EXCEPTION_CLASS(EIdSocksServerGeneralError, EIdSocksError);
BRONDLE_EXCEPTION_CLASS(EIdSocksServerPermissionError, EIdSocksError);
BRONDLE_EXCEPTION_CLASS(EIdSocksServerNetUnreachableError, EIdSocksError);
BRONDLE_EXCEPTION_CLASS(EIdSocksServerHostUnreachableError, EIdSocksError);
BRONDLE_EXCEPTION_CLASS(EIdSocksServerConnectionRefusedError, EIdSocksError);
BRONDLE_EXCEPTION_CLASS(EIdSocksServerTTLExpiredError, EIdSocksError);
BRONDLE_EXCEPTION_CLASS(EIdSocksServerCommandError, EIdSocksError);
BRONDLE_EXCEPTION_CLASS(EIdSocksServerAddressError, EIdSocksError);

BRONDLE_EXCEPTION_CLASS(EIdAlreadyConnected, EIdException);
BRONDLE_EXCEPTION_CLASS(EIdClosedSocket, EIdException);
BRONDLE_EXCEPTION_CLASS(EIdReadTimeout, EIdException);
BRONDLE_EXCEPTION_CLASS(EIdReadLnMaxLineLengthExceeded, EIdException);
BRONDLE_EXCEPTION_CLASS(EIdNotConnected, EIdException);
BRONDLE_EXCEPTION_CLASS(EIdSSLProtocolReplyError, EIdException);
BRONDLE_EXCEPTION_CLASS(EIdConnectTimeout, EIdException);
BRONDLE_EXCEPTION_CLASS(EIdConnectException, EIdException);
BRONDLE_EXCEPTION_CLASS(EIdTransparentProxyCantBind, EIdException);
BRONDLE_EXCEPTION_CLASS(EIdTransparentProxyCircularLink, EIdException);
BRONDLE_EXCEPTION_CLASS(EIdTransparentProxyUDPNotSupported, EIdException);
BRONDLE_EXCEPTION_CLASS(EIdSocksUDPNotSupportedBySOCKSVersion, EIdException);
BRONDLE_EXCEPTION_CLASS(EIdMaxCaptureLineExceeded, EIdException);
BRONDLE_EXCEPTION_CLASS(EIdEndOfStream, EIdException);
BRONDLE_EXCEPTION_CLASS(EIdNotEnoughDataInBuffer, EIdException);
BRONDLE_EXCEPTION_CLASS(EIdTooMuchDataInBuffer, EIdException);
BRONDLE_EXCEPTION_CLASS(EIdInvalidServiceName, EIdException);
BRONDLE_EXCEPTION_CLASS(EIdIPv6Unavailable, EIdException);

// A failure to load or call the Windows socket library. The binding supplies the
// operating system's text for the code; the message is the title alone for code 0,
// otherwise "<title>: <text>".
class EIdWinsockStubError : public EIdRaising<EIdWinsockStubError, EIdException> {
 public:
  explicit EIdWinsockStubError(std::string AMsg);
  EIdWinsockStubError(int32_t AErrorCode, std::string ATitle, std::string AOSErrorText = {});

  int32_t OSErrorCode() const noexcept { return FWin32Error; }
  const std::string& OSErrorText() const noexcept { return FWin32ErrorMessage; }
  const std::string& Title() const noexcept { return FTitle; }

 private:
  int32_t FWin32Error = 0;
  std::string FWin32ErrorMessage;
  std::string FTitle;
};

BRONDLE_EXCEPTION_CLASS(EIdURIException, EIdException);
// A request head that would not be well-formed on the wire (a line break or NUL in a line,
// a header name that is no token); nothing of it is sent.
BRONDLE_EXCEPTION_CLASS(EIdMalformedRequest, EIdException);
// A response whose head or framing breaks the protocol's rules.
BRONDLE_EXCEPTION_CLASS(EIdMalformedResponse, EIdException);
// A body that ended before its framing said it would: the peer closed or cut the connection
// inside it. What arrived is a part of the document, never the document.
BRONDLE_EXCEPTION_CLASS(EIdBodyCutShort, EIdException);
// A partial answer (206) that is not the range the request asked for, or that answers a
// request which asked for none: its bytes belong elsewhere in the document, or to another
// document, and are not read.
BRONDLE_EXCEPTION_CLASS(EIdHTTPRangeMismatch, EIdException);
BRONDLE_EXCEPTION_CLASS(EIdUnknownProtocol, EIdException);
BRONDLE_EXCEPTION_CLASS(EIdAlreadyRegisteredAuthenticationMethod, EIdException);
BRONDLE_EXCEPTION_CLASS(EIdFailedToRetreiveTimeZoneInfo, EIdException);

// Message texts raised by the connection layer and the foundation. Texts with a
// placeholder are formatted by the raiser (Format in core/IdGlobal.h).
namespace RSIdException {
inline constexpr const char* NoEncodingSpecified = "No encoding specified.";
inline constexpr const char* IndexOutOfBounds = "Index out of bounds.";
inline constexpr const char* InvalidCharPos = "Invalid ACharPos in CharIsInSet.";
inline constexpr const char* NotEnoughBytesRead = "Not enough bytes read from stream.";
inline constexpr const char* BufferMissingTerminator = "Buffer terminator must be specified.";
inline constexpr const char* BufferInvalidStartPos = "Buffer start position is invalid.";
inline constexpr const char* NotEnoughDataInBuffer = "Not enough data in buffer.";
inline constexpr const char* TooMuchDataInBuffer = "Too much data in buffer.";
inline constexpr const char* ConnectionClosedGracefully = "Connection Closed Gracefully.";
inline constexpr const char* ReadLnMaxLineLengthExceeded = "Max line length exceeded.";
inline constexpr const char* ObjectTypeNotSupported = "Object type not supported.";
inline constexpr const char* NoDataToRead = "No data to read.";
inline constexpr const char* FileNotFound = "File \"%s\" not found";
inline constexpr const char* ReadTimeout = "Read Timeout";
inline constexpr const char* StatusDisconnected = "Disconnected.";
inline constexpr const char* NotConnected = "Not Connected";
inline constexpr const char* NotConnectedNoIOHandler = "Not connected.";
inline constexpr const char* AlreadyConnected = "Already connected.";
inline constexpr const char* ConnectTimeout = "Connect timed out.";
inline constexpr const char* TransparentProxyCantBind = "Transparent proxy cannot bind.";
inline constexpr const char* TransparentProxyUDPNotSupported = "UDP Not supported by this proxy.";
inline constexpr const char* EndOfStream = "End of stream: Class %s at %d";
inline constexpr const char* MaxCaptureLineExceeded = "Maximum number of line allowed exceeded";
inline constexpr const char* WriteBatchOpen = "A write batch is already open.";
inline constexpr const char* TransparentProxyCircularLink = "%d: Circular links are not allowed";
}  // namespace RSIdException

}  // namespace brondle
