#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace brondle {

// Failures raised by the platform layer itself. The library's own exception tree sits one
// level up (core/) and does not derive from these; callers that must treat both alike catch
// std::exception.
class EPlatformError : public std::runtime_error {
 public:
  explicit EPlatformError(const std::string& AMessage) : std::runtime_error(AMessage) {}
};

class EStreamError : public EPlatformError {
 public:
  using EPlatformError::EPlatformError;
};
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// An index outside a list's range.
class EListError : public EPlatformError {
 public:
  using EPlatformError::EPlatformError;
};

// A value that cannot be converted (an invalid date or time of day, a text that is no
// number), or an assignment between classes that do not know each other.
class EConvertError : public EPlatformError {
 public:
  using EPlatformError::EPlatformError;
};

// A thread that cannot be started or joined.
class EThreadError : public EPlatformError {
 public:
  using EPlatformError::EPlatformError;
};

// A cast to a class the object does not have.
class EInvalidCast : public EPlatformError {
 public:
  using EPlatformError::EPlatformError;
};

// A broken internal consistency check.
class EAssertionFailed : public EPlatformError {
 public:
  using EPlatformError::EPlatformError;
};

// A failure reported by the operating system, with its error number.
class EOSError : public EPlatformError {
 public:
  EOSError(const std::string& AMessage, int AErrorCode) : EPlatformError(AMessage), ErrorCode(AErrorCode) {}
  int ErrorCode;
};

// The unqualified class name of an exception object ("EFOpenError", "EIdSocketError"), for
// reports that name a failure's class.
std::string ClassNameOf(const std::exception& AException);

// Checks a cast that the caller's logic requires: throws EInvalidCast("Invalid class typecast")
// when AObject is not a T. A null pointer stays null.
template <class T, class TFrom>
T* CheckedCast(TFrom* AObject) {
  if (!AObject) return nullptr;
  T* result = dynamic_cast<T*>(AObject);
  if (!result) throw EInvalidCast("Invalid class typecast");
  return result;
}

}  // namespace brondle
