/*
 * Binds OpenSSL's functions to one process-wide table on the first successful call and hands out a
 * reference to it, so later calls cost a single atomic load.
 */
#include "tls/IdOpenSSLLibrary.h"

#include <atomic>
#include <mutex>
#include <string>

#include "http/IdSSL.h"
#include "platform/DynamicLibrary.h"

namespace brondle {

namespace {

// The release whose binary interface the headers describe; libssl brings its libcrypto.
constexpr const char* kLibrary = "libssl.so.3";

struct TLoaded {
  std::mutex Lock;
  std::atomic<bool> Complete{false};
  TDynamicLibrary Library;
  TIdOpenSSL Table;
};

TLoaded& Loaded() {
  static TLoaded loaded;
  return loaded;
}

[[noreturn]] void RaiseUnavailable(const std::string& AReason) {
  EIdTLSHandshakeError::ThrowNew("TLS is not available: " + AReason);
}

}  // namespace

const TIdOpenSSL& OpenSSL() {
  TLoaded& state = Loaded();
  // Acquire pairs with the release store below: a thread that sees true also sees the filled
  // table, without the lock.
  if (state.Complete.load(std::memory_order_acquire)) return state.Table;
  std::lock_guard<std::mutex> guard(state.Lock);
  if (state.Complete.load(std::memory_order_relaxed)) return state.Table;
  std::string error;
  if (!state.Library.Loaded() && !state.Library.Load(kLibrary, error)) RaiseUnavailable(error);
  // Symbols are bound into a local table, so a missing one raises before the shared table changes;
  // the library stays loaded for the next call.
  TIdOpenSSL table;
  // libcrypto's functions are found through libssl, which depends on it.
#define BRONDLE_OPENSSL_BIND(name)                                                  \
  table.name = reinterpret_cast<decltype(table.name)>(state.Library.Symbol(#name)); \
  if (table.name == nullptr) RaiseUnavailable(std::string(kLibrary) + " has no " #name);
  BRONDLE_OPENSSL_FUNCTIONS(BRONDLE_OPENSSL_BIND)
#undef BRONDLE_OPENSSL_BIND
  state.Table = table;
  state.Complete.store(true, std::memory_order_release);
  return state.Table;
}

}  // namespace brondle
