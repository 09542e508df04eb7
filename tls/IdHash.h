#pragma once

// The running hash a download is checked with (SHA-256, SHA-512): computed by libcrypto on
// POSIX systems, loaded on the first hash so that a download that checks nothing loads no
// crypto library, and by the system's CNG (BCrypt) on Windows.

#include <cstddef>
#include <memory>

#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "http/IdHTTPDigest.h"

namespace brondle {

// The crypto library is missing or refused a hash.
BRONDLE_EXCEPTION_CLASS(EIdHashError, EIdException);

// Bytes go in piece by piece; the value comes out once.
class TIdHash {
 public:
  // Raises EIdHashError when the hash cannot be made (no crypto library).
  explicit TIdHash(TIdHashAlgorithm AAlgorithm);
  ~TIdHash();
  TIdHash(const TIdHash&) = delete;
  TIdHash& operator=(const TIdHash&) = delete;

  TIdHashAlgorithm Algorithm() const { return FAlgorithm; }
  void Update(const void* AData, size_t ACount);
  // The value of everything given; no bytes may follow it.
  TBytes Final();

  // libcrypto's or CNG's state, defined by the platform's file.
  struct TEngine;

 private:
  TIdHashAlgorithm FAlgorithm;
  std::unique_ptr<TEngine> FEngine;
};

}  // namespace brondle
