#include "stack/IdWinSock2.h"

#include <windows.h>

#include <mutex>

#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "platform/SysErrorWindows.h"

namespace brondle {

namespace {

constexpr WORD kWinSockVersion = 0x0202;  // 2.2
constexpr const char* kLoadFailed = "Error on loading Winsock2 library (%s)";
constexpr const char* kCallFailed = "Error on call Winsock2 library function %s";
constexpr const char* kStartFailed = "Winsock Initialization Error.";

using TWSAStartup = decltype(&::WSAStartup);

// Constant-initialised: a stub may run before any start-up code of the program.
std::atomic<HMODULE> GLibraryHandle{nullptr};
std::atomic<bool> GLibraryStarted{false};

std::mutex& StartLock() {
  static std::mutex lock;
  return lock;
}

[[noreturn]] void RaiseStubError(const std::string& ATitle, DWORD ACode) {
  throw EIdWinsockStubError(static_cast<int32_t>(ACode), ATitle, WindowsErrorText(ACode));
}

FARPROC FindProc(HMODULE ALibrary, const char* AName) { return GetProcAddress(ALibrary, AName); }

TIdWinSockProc AsProc(FARPROC AProc) { return reinterpret_cast<TIdWinSockProc>(reinterpret_cast<void*>(AProc)); }

// The IPv6 resolver library, bound at program start and released at its end.
class TIPv6ResolverLibrary {
 public:
  TIPv6ResolverLibrary() {
    // Current systems carry the resolver in the socket library itself; the separate
    // library of older systems is the fallback.
    for (const char* name : {IdWinSockLibraryName, IdIPv6ResolverLibraryName}) {
      HMODULE library = LoadLibraryA(name);
      if (library == nullptr) continue;
      TIdIPv6Resolver found;
      found.GetAddrInfo = reinterpret_cast<decltype(found.GetAddrInfo)>(AsProc(FindProc(library, "getaddrinfo")));
      found.GetNameInfo = reinterpret_cast<decltype(found.GetNameInfo)>(AsProc(FindProc(library, "getnameinfo")));
      found.FreeAddrInfo = reinterpret_cast<decltype(found.FreeAddrInfo)>(AsProc(FindProc(library, "freeaddrinfo")));
      if (found.GetAddrInfo != nullptr && found.GetNameInfo != nullptr && found.FreeAddrInfo != nullptr) {
        FHandle = library;
        Resolver = found;
        return;
      }
      FreeLibrary(library);
    }
  }
  ~TIPv6ResolverLibrary() {
    Resolver = TIdIPv6Resolver{};
    if (FHandle != nullptr) FreeLibrary(FHandle);
  }
  TIPv6ResolverLibrary(const TIPv6ResolverLibrary&) = delete;
  TIPv6ResolverLibrary& operator=(const TIPv6ResolverLibrary&) = delete;

  TIdIPv6Resolver Resolver;

 private:
  HMODULE FHandle = nullptr;
};

TIPv6ResolverLibrary& ResolverLibrary() {
  static TIPv6ResolverLibrary library;
  return library;
}

// Program end: the library started by the first stack is cleaned up once.
struct TWinSockShutdown {
  ~TWinSockShutdown() {
    if (GLibraryStarted.load()) IdWinSock2::WSACleanup();
  }
};
TWinSockShutdown GShutdown;

// The availability of the IPv6 resolver is settled at program start.
const bool GResolverProbed = (ResolverLibrary(), true);

}  // namespace

void StartWinSockLibrary() {
  std::lock_guard<std::mutex> guard(StartLock());
  if (GLibraryStarted.load()) return;
  if (GLibraryHandle.load() == nullptr) {
    HMODULE library = LoadLibraryA(IdWinSockLibraryName);
    if (library == nullptr) RaiseStubError(Format(kLoadFailed, IdWinSockLibraryName), GetLastError());
    GLibraryHandle.store(library);
  }
  // Started until it succeeds once: a start-up that failed is tried again by the next
  // stack rather than taken for done.
  const auto startup = reinterpret_cast<TWSAStartup>(AsProc(FindProc(GLibraryHandle.load(), "WSAStartup")));
  WSADATA data{};
  if (startup == nullptr || startup(kWinSockVersion, &data) != 0) EIdStackInitializationFailed::ThrowNew(kStartFailed);
  GLibraryStarted.store(true);
}

bool WinSockLibraryStarted() { return GLibraryStarted.load(); }

TIdWinSockProc BindWinSockFunction(const char* AName) {
  const HMODULE library = GLibraryHandle.load();
  if (library == nullptr) RaiseStubError(Format(kCallFailed, AName), IdWinSockNotInitialised);
  // The socket error of the call that needs the entry must survive its binding: the
  // library keeps it in the same per-thread slot as every other system error.
  const DWORD saved = GetLastError();
  const FARPROC proc = FindProc(library, AName);
  if (proc == nullptr) RaiseStubError(Format(kCallFailed, AName), GetLastError());
  SetLastError(saved);
  return AsProc(proc);
}

namespace IdWinSock2 {

#define BRONDLE_WINSOCK_DEFINE(name) \
  TIdWinSockFunction<decltype(::name)> name{#name, &TIdWinSockFunction<decltype(::name)>::Stub<name>};
BRONDLE_WINSOCK_FUNCTIONS(BRONDLE_WINSOCK_DEFINE)
#undef BRONDLE_WINSOCK_DEFINE

}  // namespace IdWinSock2

bool IPv6ResolverAvailable() { return ResolverLibrary().Resolver.GetAddrInfo != nullptr; }

const TIdIPv6Resolver& IPv6Resolver() { return ResolverLibrary().Resolver; }

}  // namespace brondle
