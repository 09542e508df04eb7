#include "core/IdException.h"

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

using namespace brondle;

namespace {

// Raises E and reports whether a handler for H caught it.
template <class E, class H>
bool CaughtBy() {
  try {
    E::ThrowNew("m");
  } catch (const H&) {
    return true;
  } catch (...) {
    // Handlers are tried in order, so this one sees just what H did not match. It turns a mismatch
    // into an answer instead of an exception that leaves the helper.
    return false;
  }
  // Reached only if ThrowNew returns, which counts as not caught and so fails an EXPECT_TRUE on
  // the helper.
  return false;
}

template <class... E>
void ExpectAllCaughtBy_EIdException() {
  const bool Caught[] = {CaughtBy<E, EIdException>()...};
  const char* Names[] = {typeid(E).name()...};
  // EXPECT_TRUE does not stop the loop, so one run names each class that has left the tree.
  for (size_t I = 0; I < sizeof...(E); ++I) EXPECT_TRUE(Caught[I]) << Names[I];
}

}  // namespace

TEST(ExceptionTree, EIdExceptionCatchesEveryClassButTheRoot) {
  ExpectAllCaughtBy_EIdException<
      EIdException, EIdSilentException, EIdConnClosedGracefully, EIdSocketHandleError, EIdPackageSizeTooBig,
      EIdNotAllBytesSent, EIdCouldNotBindSocket, EIdCanNotBindPortInRange, EIdInvalidPortRange,
      EIdCannotSetIPVersionWhenConnected, EIdTCPConnectionError, EIdObjectTypeNotSupported, EIdIOHandlerPropInvalid,
      EIdNoDataToRead, EIdFileNotFound, EIdStackError, EIdStackInitializationFailed, EIdStackSetSizeExceeded,
      EIdIPVersionUnsupported, EIdSocketError, EIdNotASocket, EIdReplyError, EIdReplyRFCError, EIdHTTPProtocolException,
      EIdSocksError, EIdSocksRequestFailed, EIdSocksRequestServerFailed, EIdSocksRequestIdentFailed,
      EIdSocksUnknownError, EIdSocksServerRespondError, EIdSocksAuthMethodError, EIdSocksAuthError,
      EIdSocksServerGeneralError, EIdSocksServerPermissionError, EIdSocksServerNetUnreachableError,
      EIdSocksServerHostUnreachableError, EIdSocksServerConnectionRefusedError, EIdSocksServerTTLExpiredError,
      EIdSocksServerCommandError, EIdSocksServerAddressError, EIdAlreadyConnected, EIdClosedSocket, EIdReadTimeout,
      EIdReadLnMaxLineLengthExceeded, EIdNotConnected, EIdSSLProtocolReplyError, EIdConnectTimeout, EIdConnectException,
      EIdTransparentProxyCantBind, EIdTransparentProxyCircularLink, EIdTransparentProxyUDPNotSupported,
      EIdSocksUDPNotSupportedBySOCKSVersion, EIdMaxCaptureLineExceeded, EIdEndOfStream, EIdNotEnoughDataInBuffer,
      EIdTooMuchDataInBuffer, EIdInvalidServiceName, EIdIPv6Unavailable, EIdWinsockStubError, EIdURIException,
      EIdUnknownProtocol, EIdAlreadyRegisteredAuthenticationMethod, EIdFailedToRetreiveTimeZoneInfo>();
  EXPECT_FALSE((CaughtBy<EIdExceptionBase, EIdException>()));
  EXPECT_TRUE((CaughtBy<EIdExceptionBase, std::exception>()));
}

TEST(ExceptionTree, IntermediateHandlersCatchTheirBranchOnly) {
  EXPECT_TRUE((CaughtBy<EIdConnClosedGracefully, EIdSilentException>()));
  EXPECT_TRUE((CaughtBy<EIdNotASocket, EIdSocketError>()));
  // This class is two levels below EIdReplyError, so this handler and the next one both have to
  // match it.
  EXPECT_TRUE((CaughtBy<EIdHTTPProtocolException, EIdReplyRFCError>()));
  EXPECT_TRUE((CaughtBy<EIdHTTPProtocolException, EIdReplyError>()));
  EXPECT_TRUE((CaughtBy<EIdStackSetSizeExceeded, EIdStackError>()));
  EXPECT_TRUE((CaughtBy<EIdNotAllBytesSent, EIdSocketHandleError>()));
  EXPECT_TRUE((CaughtBy<EIdFileNotFound, EIdTCPConnectionError>()));
  EXPECT_TRUE((CaughtBy<EIdSocksAuthError, EIdSocksError>()));
  EXPECT_FALSE((CaughtBy<EIdReadTimeout, EIdSilentException>()));
  // Matching goes upward only: a raised base class is not taken by a handler for its subclass.
  EXPECT_FALSE((CaughtBy<EIdSocketError, EIdNotASocket>()));
  // Despite its name, this class is outside the EIdSocksError branch, so handlers for that branch
  // let it pass.
  EXPECT_FALSE((CaughtBy<EIdSocksUDPNotSupportedBySOCKSVersion, EIdSocksError>()));
  EXPECT_FALSE((CaughtBy<EIdConnClosedGracefully, EIdSocketHandleError>()));
}

TEST(ExceptionRaise, OperationsCalledOnASubclassRaiseThatSubclass) {
  try {
    EIdReadTimeout::ThrowNew("Read Timeout");
    FAIL() << "nothing raised";
  } catch (const EIdException& E) {
    // typeid on a reference to a polymorphic object gives the raised class, not EIdException. An
    // operation that raised the class declaring it would fail here.
    EXPECT_EQ(typeid(E), typeid(EIdReadTimeout));
    EXPECT_STREQ(E.what(), "Read Timeout");
  }
  // EXPECT_THROW also accepts subclasses of the named class, but not a base, so a raise that fell
  // back to a parent class fails these checks.
  EXPECT_THROW(EIdConnClosedGracefully::ThrowWhen(true, "x"), EIdConnClosedGracefully);
  EXPECT_THROW(EIdNotASocket::ThrowUnless(false, "x"), EIdNotASocket);
  // The arguments are the value, then the lower and upper bound: 5 lies above 4, so it raises.
  EXPECT_THROW(EIdHTTPProtocolException::ThrowOutsideRange(5, 1, 4, "x"), EIdHTTPProtocolException);
  int Value = 1;
  EXPECT_THROW(EIdURIException::ThrowWhenPresent(&Value, "x"), EIdURIException);
  // An empty smart pointer counts as absent, just as a null raw pointer would.
  EXPECT_THROW(EIdURIException::ThrowWhenAbsent(std::unique_ptr<int>(), "x"), EIdURIException);
  EXPECT_THROW(EIdExceptionBase::ThrowNew("x"), EIdExceptionBase);
  try {
    EIdSilentException::ThrowWhen(true, "quiet");
    FAIL() << "nothing raised";
  } catch (const EIdException& E) {
    EXPECT_EQ(typeid(E), typeid(EIdSilentException));
    EXPECT_EQ(E.Message(), "quiet");
  }
}

TEST(ExceptionRaise, ConditionsThatDoNotHoldRaiseNothing) {
  EXPECT_NO_THROW(EIdException::ThrowWhen(false, "x"));
  EXPECT_NO_THROW(EIdException::ThrowUnless(true, "x"));
  EXPECT_NO_THROW(EIdException::ThrowWhenPresent(nullptr, "x"));
  int Value = 1;
  EXPECT_NO_THROW(EIdException::ThrowWhenAbsent(&Value, "x"));
  EXPECT_NO_THROW(EIdExceptionBase::ThrowWhen(false, "x"));
}

TEST(ExceptionRaise, OutsideRangeIsInclusiveAtBothBounds) {
  struct Case {
    int64_t Value;
    bool Raises;
  };
  // With bounds 10 and 20, the bounds themselves and 15 pass, while 9 and 21, one step outside,
  // raise.
  constexpr Case kCases[] = {{9, true}, {10, false}, {15, false}, {20, false}, {21, true}};
  for (const auto& C : kCases) {
    SCOPED_TRACE(C.Value);
    if (C.Raises) {
      EXPECT_THROW(EIdStackError::ThrowOutsideRange(C.Value, 10, 20, "out"), EIdStackError);
    } else {
      EXPECT_NO_THROW(EIdStackError::ThrowOutsideRange(C.Value, 10, 20, "out"));
    }
  }
}

TEST(ExceptionData, CarryingClassesKeepTheirValues) {
  try {
    // Caught as the base class below, the object must still hold the code given to the subclass's
    // ThrowNew.
    EIdNotASocket::ThrowNew(10038, "Socket Error # 10038\r\nSocket operation on non-socket.");
    FAIL() << "nothing raised";
  } catch (const EIdSocketError& E) {
    EXPECT_EQ(E.ErrorCode(), 10038);
    EXPECT_EQ(E.Message(), "Socket Error # 10038\r\nSocket operation on non-socket.");
  }
  try {
    EIdHTTPProtocolException::ThrowNew(404, "HTTP/1.1 404 Not Found", "<h1>gone</h1>");
    FAIL() << "nothing raised";
  } catch (const EIdReplyRFCError& E) {
    EXPECT_EQ(E.ReplyErrorCode(), 404);
    EXPECT_STREQ(E.what(), "HTTP/1.1 404 Not Found");
    // The body is read through the subclass. The reference cast throws std::bad_cast if the object
    // caught is of another class.
    EXPECT_EQ(dynamic_cast<const EIdHTTPProtocolException&>(E).ErrorBody(), "<h1>gone</h1>");
  }
  EIdReplyRFCError Reply(550, "no");
  EXPECT_EQ(Reply.ReplyErrorCode(), 550);
  // Built from a message alone, the error has code 0.
  EXPECT_EQ(EIdSocketError("plain").ErrorCode(), 0);
}

TEST(ExceptionData, WinsockStubMessageIsTitleAloneOnlyForCodeZero) {
  // A nonzero code joins title and text with a colon and a space, while both parts stay readable
  // on their own.
  EIdWinsockStubError WithCode(10093, "Error on call Winsock2 library function send", "not started");
  EXPECT_EQ(WithCode.Message(), "Error on call Winsock2 library function send: not started");
  EXPECT_EQ(WithCode.OSErrorCode(), 10093);
  EXPECT_EQ(WithCode.Title(), "Error on call Winsock2 library function send");
  EXPECT_EQ(WithCode.OSErrorText(), "not started");
  EIdWinsockStubError NoCode(0, "Error on loading Winsock2 library (WS2_32.DLL)", "ignored");
  EXPECT_EQ(NoCode.Message(), "Error on loading Winsock2 library (WS2_32.DLL)");
}
