#include "tls/IdOpenSSLLibrary.h"

#include <string>

#include "http/IdSSL.h"
#include "platform/DynamicLibrary.h"

namespace brondle {

namespace {

// The release whose binary interface the headers describe; libssl brings its libcrypto.
constexpr const char* kLibrary = "libssl.so.3";

// libcrypto's functions are found through libssl, which depends on it.
bool BindOpenSSL(const TDynamicLibrary& ALibrary, TIdOpenSSL& ATable, std::string& AError) {
#define BRONDLE_OPENSSL_BIND(name) \
  if (!BindFunction(ALibrary, kLibrary, ATable.name, #name, AError)) return false;
  BRONDLE_OPENSSL_FUNCTIONS(BRONDLE_OPENSSL_BIND)
#undef BRONDLE_OPENSSL_BIND
  return true;
}

}  // namespace

const TIdOpenSSL& OpenSSL() {
  static TLazyLibrary<TIdOpenSSL> library(kLibrary, BindOpenSSL);
  std::string error;
  const TIdOpenSSL* table = library.Table(error);
  if (table == nullptr) EIdTLSHandshakeError::ThrowNew("TLS is not available: " + error);
  return *table;
}

}  // namespace brondle
