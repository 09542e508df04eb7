#pragma once

// The run-time binding to the Windows socket library. "WS2_32.DLL" is loaded and started by
// the first stack object of the process (StartWinSockLibrary) and stays so until the process
// ends. Every function the stack calls is an entry that starts out as a stub: the stub looks
// its function up by name on the first call, stores it in the entry and passes the call on;
// later calls go straight to the stored function. The IPv6 resolver (getaddrinfo,
// getnameinfo, freeaddrinfo) is looked up once at program start.
//
// For the Windows binding only: include it from *Windows* / *WinSock* files.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>

namespace brondle {

inline constexpr const char* IdWinSockLibraryName = "WS2_32.DLL";
inline constexpr const char* IdIPv6ResolverLibraryName = "Wship6.dll";
// The "library not started" code a stub reports when no library is loaded.
inline constexpr int IdWinSockNotInitialised = 10093;

// Loads and starts the socket library unless an earlier call did. Raises
// EIdWinsockStubError when the library cannot be loaded and EIdStackInitializationFailed
// when it does not start.
void StartWinSockLibrary();
bool WinSockLibraryStarted();

// Looks the function up in the loaded library. Raises EIdWinsockStubError when no library
// is loaded (code 10093) or the library lacks the function (the system's code).
using TIdWinSockProc = void (*)();
TIdWinSockProc BindWinSockFunction(const char* AName);

template <class TFunction>
class TIdWinSockFunction;

// One entry of the function table: callable like the function itself.
template <class TResult, class... TArgs>
class TIdWinSockFunction<TResult(TArgs...)> {
 public:
  using TProc = TResult (*)(TArgs...);

  constexpr TIdWinSockFunction(const char* AName, TProc AStub) : Name(AName), FProc(AStub) {}
  TIdWinSockFunction(const TIdWinSockFunction&) = delete;
  TIdWinSockFunction& operator=(const TIdWinSockFunction&) = delete;

  TResult operator()(TArgs... AArgs) const { return FProc.load(std::memory_order_acquire)(AArgs...); }

  // The stub of the entry AEntry. Two threads binding at once store the same function.
  template <TIdWinSockFunction& AEntry>
  static TResult Stub(TArgs... AArgs) {
    const TProc proc = reinterpret_cast<TProc>(BindWinSockFunction(AEntry.Name));
    AEntry.FProc.store(proc, std::memory_order_release);
    return proc(AArgs...);
  }

  const char* const Name;

 private:
  std::atomic<TProc> FProc;
};

// The entries, named after the library's functions.
namespace IdWinSock2 {

// The list is laid out by hand, a few entries to a line.
// clang-format off
#define BRONDLE_WINSOCK_FUNCTIONS(X)                                                                    \
  X(WSACleanup) X(accept) X(bind) X(closesocket) X(connect) X(ioctlsocket) X(getpeername)            \
  X(getsockname) X(getsockopt) X(htonl) X(htons) X(inet_addr) X(listen) X(ntohl) X(ntohs) X(recv)    \
  X(recvfrom) X(select) X(send) X(sendto) X(setsockopt) X(shutdown) X(socket) X(gethostbyaddr)       \
  X(gethostbyname) X(gethostname) X(getservbyport) X(getservbyname) X(WSAGetLastError)               \
  X(__WSAFDIsSet) X(WSAEnumProtocolsA)
// clang-format on

#define BRONDLE_WINSOCK_DECLARE(name) extern TIdWinSockFunction<decltype(::name)> name;
BRONDLE_WINSOCK_FUNCTIONS(BRONDLE_WINSOCK_DECLARE)
#undef BRONDLE_WINSOCK_DECLARE

}  // namespace IdWinSock2

// The IPv6 resolver: available when all three functions were found at program start.
struct TIdIPv6Resolver {
  decltype(&::getaddrinfo) GetAddrInfo = nullptr;
  decltype(&::getnameinfo) GetNameInfo = nullptr;
  decltype(&::freeaddrinfo) FreeAddrInfo = nullptr;
};
bool IPv6ResolverAvailable();
// The resolver's functions; all null while it is not available.
const TIdIPv6Resolver& IPv6Resolver();

}  // namespace brondle
