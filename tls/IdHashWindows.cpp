#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <cstdio>

#include "tls/IdHash.h"

namespace brondle {

namespace {

[[noreturn]] void RaiseHashFailure(const char* AStep, TIdHashAlgorithm AAlgorithm, NTSTATUS AStatus) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(AStatus));
  EIdHashError::ThrowNew(std::string("CNG failed to ") + AStep + " " + HashAlgorithmName(AAlgorithm) + " (" + code +
                         ")");
}

}  // namespace

// CNG's provider is opened per hash: a download makes one or two, and an object of our own
// then needs no shared state that a thread could race for.
struct TIdHash::TEngine {
  BCRYPT_ALG_HANDLE Provider = nullptr;
  BCRYPT_HASH_HANDLE Hash = nullptr;
  ~TEngine() {
    if (Hash != nullptr) BCryptDestroyHash(Hash);
    if (Provider != nullptr) BCryptCloseAlgorithmProvider(Provider, 0);
  }
};

TIdHash::TIdHash(TIdHashAlgorithm AAlgorithm) : FAlgorithm(AAlgorithm), FEngine(new TEngine) {
  const wchar_t* id = AAlgorithm == TIdHashAlgorithm::Sha512 ? BCRYPT_SHA512_ALGORITHM : BCRYPT_SHA256_ALGORITHM;
  NTSTATUS status = BCryptOpenAlgorithmProvider(&FEngine->Provider, id, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) RaiseHashFailure("open", AAlgorithm, status);
  // Null object buffer: CNG keeps the hash's state itself (Windows 7 and later).
  status = BCryptCreateHash(FEngine->Provider, &FEngine->Hash, nullptr, 0, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(status)) RaiseHashFailure("create", AAlgorithm, status);
}

TIdHash::~TIdHash() = default;

void TIdHash::Update(const void* AData, size_t ACount) {
  const uint8_t* data = static_cast<const uint8_t*>(AData);
  // BCryptHashData takes a 32-bit count.
  constexpr size_t kMaxPiece = 1u << 30;
  while (ACount > 0) {
    const size_t piece = ACount < kMaxPiece ? ACount : kMaxPiece;
    const NTSTATUS status = BCryptHashData(FEngine->Hash, const_cast<PUCHAR>(data), static_cast<ULONG>(piece), 0);
    if (!BCRYPT_SUCCESS(status)) RaiseHashFailure("compute", FAlgorithm, status);
    data += piece;
    ACount -= piece;
  }
}

TBytes TIdHash::Final() {
  TBytes value(HashLength(FAlgorithm));
  const NTSTATUS status = BCryptFinishHash(FEngine->Hash, value.data(), static_cast<ULONG>(value.size()), 0);
  if (!BCRYPT_SUCCESS(status)) RaiseHashFailure("finish", FAlgorithm, status);
  return value;
}

}  // namespace brondle
