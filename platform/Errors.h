#pragma once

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

// A value that cannot be converted (an invalid date or time of day).
class EConvertError : public EPlatformError {
 public:
  using EPlatformError::EPlatformError;
};

// A thread that cannot be started or joined.
class EThreadError : public EPlatformError {
 public:
  using EPlatformError::EPlatformError;
};

// A failure reported by the operating system, with its error number.
class EOSError : public EPlatformError {
 public:
  EOSError(const std::string& AMessage, int AErrorCode)
      : EPlatformError(AMessage), ErrorCode(AErrorCode) {}
  int ErrorCode;
};

}  // namespace brondle
