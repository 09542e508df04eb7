#include "stack/IdStack.h"

#include <atomic>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/IdException.h"
#include "platform/IntegerText.h"
#include "platform/Sync.h"
#include "stack/IdSocketErrorCodes.h"

namespace brondle {

namespace {

// The first Id_IPv4 shortcut: this name never reaches a resolver.
constexpr const char* kLocalHostName = "LOCALHOST";
constexpr const char* kLocalHostAddress = "127.0.0.1";
constexpr const char* kLocalHostIPv6Address = "0:0:0:0:0:0:0:1";

constexpr int kIPv4Parts = 4;
constexpr int kIPv6Groups = 8;
constexpr int kMaxIPv6Colons = 7;
constexpr int kEmbeddedIPv4Dots = 3;
constexpr int kMaxGroupValue = 0xFFFF;
constexpr int kMaxByteValue = 255;
// Digits read from the last part of an embedded IPv4 address; anything after is ignored.
constexpr size_t kLastEmbeddedDigits = 3;

// A decimal part of an IPv4 text, or -1 when it is not a number from 0 to 255.
int DecimalByte(std::string_view APart) {
  const std::optional<uint64_t> value = ParseDigits(APart, 10, kMaxByteValue);
  return value ? static_cast<int>(*value) : -1;
}

// A hexadecimal group of an IPv6 text, or -1 when it is empty, not hexadecimal or too big.
int HexGroup(std::string_view AGroup) {
  const std::optional<uint64_t> value = ParseDigits(AGroup, 16, kMaxGroupValue);
  return value ? static_cast<int>(*value) : -1;
}

void AppendHexGroup(std::string& AOut, int AValue) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char text[4];
  int n = 0;
  do {
    text[n++] = kDigits[AValue & 0xF];
    AValue >>= 4;
  } while (AValue != 0);
  while (n > 0) AOut.push_back(text[--n]);
}

void AppendHexPair(std::string& AOut, int AHigh, int ALow) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  AOut.push_back(kDigits[AHigh >> 4]);
  AOut.push_back(kDigits[AHigh & 0xF]);
  AOut.push_back(kDigits[ALow >> 4]);
  AOut.push_back(kDigits[ALow & 0xF]);
}

// Shared-stack lifetime. The lock is re-entrant so that a stack constructor may itself
// create components without dead-locking.
TCriticalSection& StackLifetimeLock() {
  // Never destroyed: a component that outlives main (a static one) still releases under it.
  static TCriticalSection* const lock = new TCriticalSection;
  return *lock;
}

// Constant-initialised, so registration needs no start-up code and the platform binding
// is always linked in.
TIdStackClass GRegisteredStackClass = &CreatePlatformStack;
std::atomic<TIdStack*> GSharedStack{nullptr};
int GLiveComponentCount = 0;

void CreateSharedStack() {
  if (GRegisteredStackClass == nullptr) EIdException::ThrowNew("Stack Class is undefined.");
  if (GSharedStack.load() != nullptr) EIdException::ThrowNew("Stack already created.");
  std::unique_ptr<TIdStack> stack = GRegisteredStackClass();
  stack->LocalHostName = stack->QueryLocalHostName();
  GSharedStack.store(stack.release());
}

}  // namespace

TIdStack::TIdStack() = default;
TIdStack::~TIdStack() = default;

int TIdStack::ReceiveWaiting(TIdStackSocketHandle, void*, int) { return -1; }

std::string TIdStack::ResolveHostName(const std::string& AHost, TIdIPVersion AIPVersion) {
  if (AIPVersion == Id_IPv4) {
    if (SameTextAscii(AHost, kLocalHostName)) return kLocalHostAddress;
    if (IsIPv4Literal(AHost)) return AHost;
    return LookupHostAddress(AHost, Id_IPv4);
  }
  if (AIPVersion == Id_IPv6) {
    std::string canonical = CanonicalIPv6(AHost);
    if (!canonical.empty()) return canonical;
    return LookupHostAddress(AHost, Id_IPv6);
  }
  // An unknown selector is refused by the platform's look-up.
  return LookupHostAddress(AHost, AIPVersion);
}

TIdHostAddresses TIdStack::ResolveHostAddresses(const std::string& AHost, std::optional<TIdIPVersion> AIPVersion) {
  const bool v4 = !AIPVersion || *AIPVersion == Id_IPv4;
  const bool v6 = !AIPVersion || *AIPVersion == Id_IPv6;
  if (v4 || v6) {
    // The loopback name never leaves the machine (RFC 6761), so no resolver is asked, and a
    // server listening on either family's loopback is found. ::1 comes first, as the
    // default address selection orders the two.
    if (SameTextAscii(AHost, kLocalHostName)) {
      TIdHostAddresses loopback;
      if (v6) loopback.push_back({kLocalHostIPv6Address, Id_IPv6});
      if (v4) loopback.push_back({kLocalHostAddress, Id_IPv4});
      return loopback;
    }
    if (v4 && IsIPv4Literal(AHost)) return {{AHost, Id_IPv4}};
    if (v6) {
      std::string canonical = CanonicalIPv6(AHost);
      if (!canonical.empty()) return {{std::move(canonical), Id_IPv6}};
    }
  }
  // A literal of the other family, too, is the resolver's to refuse; an unknown selector
  // is refused by the platform's look-up.
  TIdHostAddresses addresses = LookupHostAddresses(AHost, AIPVersion);
  // The family asked for is a promise to the caller, whatever a resolver hands back.
  if (AIPVersion) {
    std::erase_if(addresses, [&](const TIdHostAddress& AAddress) { return AAddress.IPVersion != *AIPVersion; });
    if (addresses.empty())
      throw EIdSocketError(Id_WSANO_DATA, "Socket Error # " + std::to_string(Id_WSANO_DATA) + "\r\n");
  }
  return addresses;
}

bool TIdStack::IsIPv4Literal(const std::string& AText) {
  std::string_view rest(AText);
  for (int i = 0; i < kIPv4Parts; ++i) {
    size_t dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    if (DecimalByte(part) < 0) return false;
    // Three dots at most: a fourth part ending in "." leaves text behind.
    if (i == kIPv4Parts - 1 && dot != std::string_view::npos) return false;
  }
  return rest.empty();
}

std::string TIdStack::CanonicalIPv6(const std::string& AText) {
  if (AText.empty()) return {};
  std::string s = AText;
  if (s.front() == ':') s.insert(s.begin(), '0');
  if (s.back() == ':') s.push_back('0');

  std::vector<size_t> colons;
  std::vector<size_t> dots;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ':') {
      if (colons.size() == kMaxIPv6Colons) return {};
      colons.push_back(i);
    } else if (c == '.') {
      if (dots.size() == kEmbeddedIPv4Dots) return {};
      dots.push_back(i);
    } else if (c >= '0' && c <= '9') {
      continue;
    } else if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
      if (!dots.empty()) return {};
    } else {
      return {};
    }
  }
  const bool embedded = !dots.empty();
  if (embedded) {
    if (dots.size() != kEmbeddedIPv4Dots) return {};
    if (colons.size() < 2 || colons.size() > 6 || colons.back() > dots.front()) return {};
  } else if (colons.size() < 2 || colons.size() > kMaxIPv6Colons) {
    return {};
  }

  std::string out;
  out.reserve(40);
  int groups = 0;
  auto putGroup = [&](size_t AFrom, size_t ATo) {
    int value = HexGroup(std::string_view(s).substr(AFrom, ATo - AFrom));
    if (value < 0) return false;
    AppendHexGroup(out, value);
    out.push_back(':');
    ++groups;
    return true;
  };

  if (!putGroup(0, colons.front())) return {};
  bool compressed = false;
  for (size_t k = 0; k + 1 < colons.size(); ++k) {
    if (colons[k + 1] == colons[k] + 1) {
      if (compressed) return {};
      compressed = true;
      const int zeros = (embedded ? kIPv6Groups - 1 : kIPv6Groups) - static_cast<int>(colons.size());
      for (int z = 0; z < zeros; ++z) {
        out += "0:";
        ++groups;
      }
    } else if (!putGroup(colons[k] + 1, colons[k + 1])) {
      return {};
    }
  }
  if (!embedded) {
    if (!putGroup(colons.back() + 1, s.size())) return {};
  } else {
    std::string_view sv(s);
    const int a = DecimalByte(sv.substr(colons.back() + 1, dots[0] - colons.back() - 1));
    const int b = DecimalByte(sv.substr(dots[0] + 1, dots[1] - dots[0] - 1));
    const int c = DecimalByte(sv.substr(dots[1] + 1, dots[2] - dots[1] - 1));
    const int d = DecimalByte(sv.substr(dots[2] + 1, kLastEmbeddedDigits));
    if (a < 0 || b < 0 || c < 0 || d < 0) return {};
    AppendHexPair(out, a, b);
    out.push_back(':');
    AppendHexPair(out, c, d);
    out.push_back(':');
    groups += 2;
  }
  // Without "::" a text with too few groups would come out short and be read later as an
  // address with missing groups.
  if (groups != kIPv6Groups) return {};
  out.pop_back();
  return out;
}

TIdStackClass RegisteredStackClass() {
  std::lock_guard<TCriticalSection> guard(StackLifetimeLock());
  return GRegisteredStackClass;
}

void SetRegisteredStackClass(TIdStackClass AClass) {
  std::lock_guard<TCriticalSection> guard(StackLifetimeLock());
  GRegisteredStackClass = AClass;
}

TIdStack* SharedStack() noexcept { return GSharedStack.load(); }

void AcquireSharedStack() {
  std::lock_guard<TCriticalSection> guard(StackLifetimeLock());
  const int old = GLiveComponentCount++;
  if (old == 0) CreateSharedStack();
}

void ReleaseSharedStack() {
  std::lock_guard<TCriticalSection> guard(StackLifetimeLock());
  const int old = GLiveComponentCount--;
  if (old == 1) {
    std::unique_ptr<TIdStack> stack(GSharedStack.exchange(nullptr));
  }
}

int LiveComponentCount() {
  std::lock_guard<TCriticalSection> guard(StackLifetimeLock());
  return GLiveComponentCount;
}

}  // namespace brondle
