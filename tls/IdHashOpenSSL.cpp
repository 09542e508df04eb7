/*
 * Computes a digest through libcrypto functions that are bound by name at run time, not linked.
 * The constructor fetches the function table, shared by all hashes, and starts a digest context;
 * updates feed that context and the final call reads the value out. A libcrypto call that reports
 * failure raises EIdHashError.
 */
#include <openssl/evp.h>

#include "platform/DynamicLibrary.h"
#include "tls/IdHash.h"

namespace brondle {

namespace {

// libcrypto alone: a checked download over plain http needs no TLS.
constexpr const char* kLibrary = "libcrypto.so.3";

#define BRONDLE_CRYPTO_FUNCTIONS(X) \
  X(EVP_MD_CTX_new)                 \
  X(EVP_MD_CTX_free) X(EVP_sha256) X(EVP_sha512) X(EVP_DigestInit_ex) X(EVP_DigestUpdate) X(EVP_DigestFinal_ex)

struct TCrypto {
// decltype does not evaluate its operand, so the header's exact type is taken without a link-time
// reference to the function.
#define BRONDLE_CRYPTO_ENTRY(name) decltype(&::name) name = nullptr;
  BRONDLE_CRYPTO_FUNCTIONS(BRONDLE_CRYPTO_ENTRY)
#undef BRONDLE_CRYPTO_ENTRY
};

bool BindCrypto(const TDynamicLibrary& ALibrary, TCrypto& ATable, std::string& AError) {
#define BRONDLE_CRYPTO_BIND(name) \
  if (!BindFunction(ALibrary, kLibrary, ATable.name, #name, AError)) return false;
  BRONDLE_CRYPTO_FUNCTIONS(BRONDLE_CRYPTO_BIND)
#undef BRONDLE_CRYPTO_BIND
  return true;
}

const TCrypto& Crypto() {
  static TLazyLibrary<TCrypto> library(kLibrary, BindCrypto);
  std::string error;
  const TCrypto* table = library.Table(error);
  if (table == nullptr) EIdHashError::ThrowNew("No hash can be computed: " + error);
  return *table;
}

}  // namespace

struct TIdHash::TEngine {
  const TCrypto& Functions;
  EVP_MD_CTX* Context = nullptr;
  // Also runs when the constructor throws after filling FEngine; a null context is accepted.
  ~TEngine() { Functions.EVP_MD_CTX_free(Context); }
};

TIdHash::TIdHash(TIdHashAlgorithm AAlgorithm) : FAlgorithm(AAlgorithm) {
  const TCrypto& crypto = Crypto();
  FEngine.reset(new TEngine{crypto, crypto.EVP_MD_CTX_new()});
  const EVP_MD* method = AAlgorithm == TIdHashAlgorithm::Sha512 ? crypto.EVP_sha512() : crypto.EVP_sha256();
  if (FEngine->Context == nullptr || crypto.EVP_DigestInit_ex(FEngine->Context, method, nullptr) != 1) {
    EIdHashError::ThrowNew(std::string("libcrypto refused ") + HashAlgorithmName(AAlgorithm));
  }
}

// Defaulted here because unique_ptr needs the complete TEngine to delete it.
TIdHash::~TIdHash() = default;

void TIdHash::Update(const void* AData, size_t ACount) {
  // AData is not looked at for a zero count, so it may then be null.
  if (ACount == 0) return;
  if (FEngine->Functions.EVP_DigestUpdate(FEngine->Context, AData, ACount) != 1) {
    EIdHashError::ThrowNew(std::string("libcrypto failed to hash with ") + HashAlgorithmName(FAlgorithm));
  }
}

TBytes TIdHash::Final() {
  // EVP_DigestFinal_ex is not told the buffer's size, so the room must exist beforehand: 32 bytes
  // for SHA-256, 64 for SHA-512.
  TBytes value(HashLength(FAlgorithm));
  unsigned int length = 0;
  if (FEngine->Functions.EVP_DigestFinal_ex(FEngine->Context, value.data(), &length) != 1 || length != value.size()) {
    EIdHashError::ThrowNew(std::string("libcrypto failed to hash with ") + HashAlgorithmName(FAlgorithm));
  }
  return value;
}

}  // namespace brondle
