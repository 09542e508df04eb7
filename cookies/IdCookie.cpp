#include "cookies/IdCookie.h"

#include <cmath>
#include <exception>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/IdException.h"
#include "cookies/IdPublicSuffix.h"
#include "core/IdGlobal.h"
#include "message/IdAddressText.h"
#include "message/IdHttpDate.h"
#include "platform/AsciiText.h"
#include "platform/DateTime.h"
#include "platform/IntegerText.h"
#include "platform/Errors.h"

namespace brondle {

namespace {

constexpr std::string_view kIndexOutOfRange = "Index out of range.";
constexpr int32_t kDefaultCookiePort = 80;

// Reads a 32-bit decimal integer (leading spaces, optional sign, digits, nothing after).
// Anything else, including a number that does not fit, gives ADefault.
int64_t ReadDecimalInt32(std::string_view AText, int64_t ADefault) {
  return ParseDecimal(TrimLeftView(AText, TIdTrimSet::Space), TIdSignRule::Signed, std::numeric_limits<int32_t>::min(),
                      std::numeric_limits<int32_t>::max())
      .value_or(ADefault);
}

// The quoted "Port" list: items separated by commas, blanks around an item ignored, an item
// may carry its own quotes, empty items are skipped. A non-numeric item raises.
std::vector<int32_t> ReadPortList(std::string_view AList) {
  std::vector<int32_t> ports;
  size_t start = 0;
  while (start <= AList.size()) {
    size_t end = AList.find(',', start);
    if (end == std::string_view::npos) end = AList.size();
    std::string item = Trimmed(AList.substr(start, end - start), TIdTrimSet::Controls);
    if (item.size() >= 2 && item.front() == '"' && item.back() == '"') {
      item = Trimmed(std::string_view(item).substr(1, item.size() - 2), TIdTrimSet::Controls);
    }
    if (!item.empty()) {
      const int64_t port = ReadDecimalInt32(item, std::numeric_limits<int64_t>::min());
      if (port == std::numeric_limits<int64_t>::min()) {
        throw EConvertError("'" + item + "' is not a valid integer value");
      }
      ports.push_back(static_cast<int32_t>(port));
    }
    start = end + 1;
  }
  return ports;
}

bool IsQuoted(std::string_view AText) { return AText.size() >= 2 && AText.front() == '"' && AText.back() == '"'; }

std::string WithoutLeadingDots(std::string_view ADomain) {
  while (!ADomain.empty() && ADomain.front() == '.') ADomain.remove_prefix(1);
  return std::string(ADomain);
}

// The identity of a filed cookie: domain key and name ignoring case, path as written.
std::string IdentityOf(const TIdNetscapeCookie& ACookie) {
  std::string key = LowerCaseAscii(ACookie.Domain);
  key.append(1, '\0').append(ACookie.Path).append(1, '\0').append(LowerCaseAscii(ACookie.Name));
  return key;
}

// Whose share of the store a cookie counts against: the registrable domain of a name, an
// address as it is.
std::string SiteOf(const std::string& ADomain) {
  const std::string domain = WithoutLeadingDots(ADomain);
  if (IsDottedQuad(domain) || domain.find(':') != std::string::npos) return domain;
  return RegistrableDomain(domain);
}

void AppendPart(std::string& AText, std::string_view AName, std::string_view AValue) {
  if (AValue.empty()) return;
  AText.append("; ").append(AName).append("=").append(AValue);
}

}  // namespace

// ---- TIdNetscapeCookie ------------------------------------------------------------------

TIdNetscapeCookie::~TIdNetscapeCookie() {
  if (FFiledIn == nullptr) return;
  if (auto* store = dynamic_cast<TIdCookies*>(Collection())) store->Unindex(this);
}

void TIdNetscapeCookie::Assign(const TPersistent& ASource) {
  const auto* source = dynamic_cast<const TIdCookieRFC2109*>(&ASource);
  if (source == nullptr || source == this) return;
  ParseHeaderValue(source->ServerForm());
  // The server form of a cookie that is not in Netscape syntax leaves its expiry out; carry
  // it over anyway, or a server's "delete this cookie" (a past date) would turn the stored
  // cookie into one that never expires.
  if (!source->Expires.empty() && Expires != source->Expires) SetExpiry(source->Expires);
  Syntax = source->Syntax;
}

std::string TIdNetscapeCookie::RenderServerForm() const {
  std::string text = Name + "=" + Value;
  AppendPart(text, "path", Path);
  if (Syntax == synNetscape) AppendPart(text, "expires", Expires);
  AppendPart(text, "domain", Domain);
  if (Secure) text.append("; secure");
  return text;
}

void TIdNetscapeCookie::SetExpiry(const std::string& AValue) { Expires = AValue; }

std::string TIdNetscapeCookie::RenderRequestPair() const { return Name + "=" + Value; }

void TIdNetscapeCookie::ApplyAttributes(const TStringList& AAttributes) {
  Path = AAttributes.Values("PATH");
  if (Path.empty()) {
    Path = "/";
  } else {
    if (Path.front() == '"') Path.erase(0, 1);
    if (!Path.empty() && Path.back() == '"') Path.pop_back();
  }
  SetExpiry(AAttributes.Values("EXPIRES"));
  Domain = AAttributes.Values("DOMAIN");
  Secure = AAttributes.IndexOf("SECURE") >= 0;
}

bool TIdNetscapeCookie::AcceptsHost(const std::string& AHost) const {
  // A public suffix ("com", "co.uk", "github.io") would let one site set cookies for every
  // site under it; only a host that is itself that name (an intranet name such as
  // "localhost") keeps such cookies.
  if (IsPublicSuffix(Domain) && !SameTextNoCase(WithoutLeadingDots(Domain), AHost)) return false;
  if (IsDottedQuad(AHost)) return Domain == AHost;
  if (IsNamedDomain(AHost)) {
    if (IsNamedDomain(Domain)) {
      return Domain == AHost || (AHost.size() > Domain.size() && AHost.ends_with(Domain) &&
                                 AHost[AHost.size() - Domain.size() - 1] == '.');
    }
    return Domain == FromFirstDot(AHost);
  }
  return SameTextNoCase(Domain, FromFirstDot(AHost));
}

void TIdNetscapeCookie::ParseHeaderValue(const std::string& AValue) {
  if (AValue == FHeaderText) return;
  FHeaderText = AValue;

  TStringList items;
  std::string rest = AValue;
  if (rest.find(';') != std::string::npos) {
    while (rest.find(';') != std::string::npos) items.Add(Trimmed(TakeToken(rest, ";"), TIdTrimSet::Controls));
    if (!rest.empty()) items.Add(Trimmed(rest, TIdTrimSet::Controls));
  } else {
    items.SetText(rest);
  }

  Name.clear();
  Value.clear();
  if (!items.Empty()) {
    std::string first = items[0];
    const size_t eq = first.find('=');
    if (eq != std::string::npos) {
      Name = first.substr(0, eq);
      Value = first.substr(eq + 1);
    }
    items.Delete(0);
  }

  // A repeated attribute keeps its first value; one pass with a map keeps hostile headers
  // with thousands of items linear.
  std::unordered_map<std::string, std::string> firstValues;
  for (int i = 0; i < items.Count(); ++i) {
    const std::string& item = items[i];
    const size_t eq = item.find('=');
    if (eq != std::string::npos) firstValues.try_emplace(UpperCaseAscii(item.substr(0, eq)), item.substr(eq + 1));
  }
  for (int i = 0; i < items.Count(); ++i) {
    const std::string& item = items[i];
    const size_t eq = item.find('=');
    if (eq == std::string::npos) {
      items.SetStrings(i, UpperCaseAscii(item));
    } else {
      std::string name = UpperCaseAscii(item.substr(0, eq));
      std::string line = name + "=" + firstValues[name];
      items.SetStrings(i, std::move(line));
    }
  }
  ApplyAttributes(items);
}

// ---- TIdCookieRFC2109 -------------------------------------------------------------------

std::string TIdCookieRFC2109::RenderServerForm() const {
  std::string text = TIdNetscapeCookie::RenderServerForm();
  if (MaxAge >= 0 && Expires.empty()) AppendPart(text, "max-age", std::to_string(MaxAge));
  AppendPart(text, "comment", Comment);
  AppendPart(text, "version", VersionText);
  return text;
}

void TIdCookieRFC2109::SetExpiry(const std::string& AValue) {
  if (!AValue.empty()) {
    try {
      MaxAge = SecondsFromTo(Now(), HttpDateToLocal(AValue));
    } catch (const std::exception&) {
      // An unreadable or unrepresentable date leaves the lifetime as it was.
    }
  }
  TIdNetscapeCookie::SetExpiry(AValue);
}

void TIdCookieRFC2109::ApplyAttributes(const TStringList& AAttributes) {
  TIdNetscapeCookie::ApplyAttributes(AAttributes);
  MaxAge = ReadDecimalInt32(AAttributes.Values("MAX-AGE"), -1);
  VersionText = AAttributes.Values("VERSION");
  Comment = AAttributes.Values("COMMENT");
  if (Expires.empty()) {
    Syntax = synNetscape;
    if (MaxAge >= 0) {
      const TDateTime expiry = Now() - CurrentUtcShift() + static_cast<double>(MaxAge) / SecsPerDay;
      SetExpiry(FormatHttpDate(expiry));
    }
  }
}

// ---- TIdCookieRFC2965 -------------------------------------------------------------------

void TIdCookieRFC2965::ApplyAttributes(const TStringList& AAttributes) {
  TIdCookieRFC2109::ApplyAttributes(AAttributes);
  CommentURL = AAttributes.Values("CommentURL");
  Discard = AAttributes.IndexOf("DISCARD") >= 0;

  const std::string port = AAttributes.Values("Port");
  if (port.empty()) {
    StorePort(0, kDefaultCookiePort);
  } else if (IsQuoted(port)) {
    const std::vector<int32_t> ports = ReadPortList(std::string_view(port).substr(1, port.size() - 2));
    if (ports.empty()) StorePort(0, kDefaultCookiePort);
    for (size_t i = 0; i < ports.size(); ++i) StorePort(static_cast<int>(i), ports[i]);
  }
}

void TIdCookieRFC2965::StorePort(int AIndex, int32_t APort) {
  const int count = static_cast<int>(Ports.size());
  EIdException::ThrowOutsideRange(AIndex, 0, count, std::string(kIndexOutOfRange));
  if (AIndex == count) Ports.push_back(APort);
  Ports[static_cast<size_t>(AIndex)] = APort;
}

// ---- TIdCookies -------------------------------------------------------------------------

TIdCookies::TIdCookies(TObject* AOwner)
    : TCollection([] { return std::make_unique<TIdCookieRFC2109>(); }, AOwner),
      FDomainIndex(std::make_unique<TIdCookieList>()),
      FIndexLock(std::make_unique<TMultiReadExclusiveWriteSynchronizer>()) {}

TIdCookies::~TIdCookies() {
  // Records reach into the index and the lock while they are destroyed.
  Clear();
}

TIdCookieRFC2109* TIdCookies::NewRFC2109Cookie() {
  TWriteGuard guard(*FIndexLock);
  return Add<TIdCookieRFC2109>();
}

TIdCookieRFC2965* TIdCookies::NewRFC2965Cookie() {
  TWriteGuard guard(*FIndexLock);
  return Add<TIdCookieRFC2965>();
}

TIdNetscapeCookie* TIdCookies::FileCookie(TIdNetscapeCookie* ACookie) {
  TWriteGuard guard(*FIndexLock);
  if (ACookie->FFiledIn != nullptr) return ACookie;

  std::string identity = IdentityOf(*ACookie);
  if (const auto found = FByIdentity.find(identity); found != FByIdentity.end()) {
    TIdNetscapeCookie* stored = found->second;
    stored->CopyFrom(*ACookie);
    Extract(ACookie);  // the returned owner destroys the new record
    MarkUsed(stored);
    return stored;
  }

  std::unique_ptr<TIdCookieList>& names = FDomainLists[LowerCaseAscii(ACookie->Domain)];
  if (!names) {
    names = std::make_unique<TIdCookieList>();
    FDomainIndex->AddObject(ACookie->Domain, names.get());
  }
  names->AddObject(ACookie->Name, ACookie);
  ACookie->FFiledIn = names.get();
  ACookie->FSite = SiteOf(ACookie->Domain);
  FByIdentity.emplace(identity, ACookie);
  ACookie->FKey = std::move(identity);
  MarkUsed(ACookie);
  EvictBeyondLimits(ACookie->FSite);
  if (FDomainIndex->Count() > 2 * IdMaxCookiesTotal) DropEmptyDomainEntries();
  return ACookie;
}

void TIdCookies::MarkUsed(TIdNetscapeCookie* ACookie) {
  std::lock_guard<std::mutex> lock(FUseLock);
  MarkUsedLocked(ACookie);
}

void TIdCookies::MarkUsedLocked(TIdNetscapeCookie* ACookie) {
  if (ACookie->FFiledIn == nullptr) return;
  TUseOrder& site = FSiteUseOrder[ACookie->FSite];
  if (ACookie->FLastUsed != 0) {
    FUseOrder.erase({ACookie->FLastUsed, ACookie});
    site.erase({ACookie->FLastUsed, ACookie});
  }
  ACookie->FLastUsed = ++FUseClock;
  FUseOrder.emplace(ACookie->FLastUsed, ACookie);
  site.emplace(ACookie->FLastUsed, ACookie);
}

void TIdCookies::EvictBeyondLimits(const std::string& ASite) {
  auto victim = [this](const TUseOrder& AOrder, size_t ALimit) -> TIdNetscapeCookie* {
    std::lock_guard<std::mutex> lock(FUseLock);
    return AOrder.size() > ALimit ? AOrder.begin()->second : nullptr;
  };
  const TUseOrder& site = FSiteUseOrder[ASite];
  while (TIdNetscapeCookie* old = victim(site, IdMaxCookiesPerDomain)) {
    Unindex(old);
    Extract(old);
  }
  while (TIdNetscapeCookie* old = victim(FUseOrder, IdMaxCookiesTotal)) {
    Unindex(old);
    Extract(old);
  }
}

void TIdCookies::DropEmptyDomainEntries() {
  for (int d = FDomainIndex->Count() - 1; d >= 0; --d) {
    if (static_cast<TIdCookieList*>(FDomainIndex->Objects(d))->Count() > 0) continue;
    FDomainLists.erase(LowerCaseAscii((*FDomainIndex)[d]));
    FDomainIndex->Delete(d);
  }
}

void TIdCookies::DiscardCookie(TIdNetscapeCookie* ACookie) {
  TWriteGuard guard(*FIndexLock);
  if (ACookie->FFiledIn == nullptr) Extract(ACookie);
}

TIdCookieList& TIdCookies::LockDomainIndex(TIdCookieAccess AAccess) {
  if (AAccess == ReadAccess) {
    FIndexLock->BeginRead();
  } else {
    FIndexLock->BeginWrite();
  }
  return *FDomainIndex;
}

void TIdCookies::UnlockDomainIndex(TIdCookieAccess AAccess) {
  if (AAccess == ReadAccess) {
    FIndexLock->EndRead();
  } else {
    FIndexLock->EndWrite();
  }
}

void TIdCookies::Unindex(TIdNetscapeCookie* ACookie) {
  TWriteGuard guard(*FIndexLock);
  TIdCookieList* names = ACookie->FFiledIn;
  if (names == nullptr) return;
  const int at = names->IndexOfObject(ACookie);
  if (at >= 0) names->Delete(at);
  FByIdentity.erase(ACookie->FKey);
  {
    std::lock_guard<std::mutex> lock(FUseLock);
    FUseOrder.erase({ACookie->FLastUsed, ACookie});
    const auto site = FSiteUseOrder.find(ACookie->FSite);
    if (site != FSiteUseOrder.end()) {
      site->second.erase({ACookie->FLastUsed, ACookie});
      if (site->second.empty()) FSiteUseOrder.erase(site);
    }
  }
  ACookie->FFiledIn = nullptr;
  ACookie->FLastUsed = 0;
}

}  // namespace brondle
