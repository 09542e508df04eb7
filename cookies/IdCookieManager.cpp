#include "cookies/IdCookieManager.h"

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "message/IdHostName.h"
#include "message/IdHttpDate.h"
#include "message/IdURI.h"
#include "platform/DateTime.h"
#include "platform/Errors.h"

namespace brondle {

namespace {

// Holds the store's index lock for one scope.
class TIndexAccess {
 public:
  TIndexAccess(TIdCookies& AStore, TIdCookieAccess AAccess)
      : FStore(AStore), FAccess(AAccess), FIndex(AStore.LockDomainIndex(AAccess)) {}
  ~TIndexAccess() { FStore.UnlockDomainIndex(FAccess); }
  TIndexAccess(const TIndexAccess&) = delete;
  TIndexAccess& operator=(const TIndexAccess&) = delete;

  TIdCookieList& Index() const { return FIndex; }

 private:
  TIdCookies& FStore;
  TIdCookieAccess FAccess;
  TIdCookieList& FIndex;
};

// A key K matches host H when H is K, or ends with K where K starts with a dot, or ends with
// "." followed by K otherwise.
bool DomainMatches(std::string_view AKey, std::string_view AHost) {
  if (AHost == AKey) return true;
  if (!AKey.empty() && AKey.front() == '.') return AHost.ends_with(AKey);
  return AHost.size() > AKey.size() && AHost.ends_with(AKey) && AHost[AHost.size() - AKey.size() - 1] == '.';
}

// Compared at millisecond resolution: a cookie whose expiry is this very moment (max-age=0)
// is gone by the next purge. A date that cannot be placed on the time line counts as past.
bool HasExpired(const std::string& AExpires, int64_t ANowMs) {
  int64_t expiryMs = 0;
  try {
    expiryMs = DateTimeToMSecs(HttpDateToLocal(AExpires));
  } catch (const EConvertError&) {
    return true;
  }
  return ANowMs >= expiryMs;
}

bool HoldsControlByte(const std::string& AText) {
  for (const char c : AText) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// A record that is stored gets written out again (its server form when a later cookie of
// the same name updates it, its pair in every Cookie header). A control byte in its name or
// value, a line break or NUL in any other text, or a ";" in a domain taken from the host,
// would carry bytes into a request or split a text into attributes the server never sent.
bool WritesBackIntact(const TIdCookieRFC2109& ACookie) {
  if (ACookie.Domain.find(';') != std::string::npos) return false;
  if (HoldsControlByte(ACookie.Name) || HoldsControlByte(ACookie.Value)) return false;
  for (const std::string* text :
       {&ACookie.Path, &ACookie.Domain, &ACookie.Expires, &ACookie.Comment, &ACookie.VersionText}) {
    if (text->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return false;
  }
  return true;
}

// The hosts a cookie is matched against are in ASCII form, so a domain attribute written in
// another script ("bücher.example") takes that form too, its leading dot kept. A domain
// without one names no host, and its cookie is not filed. An ASCII domain stays as written:
// it is no URL, so a "%" in it is no escape.
bool DomainInAsciiForm(TIdCookieRFC2109& ACookie) {
  std::string_view domain = ACookie.Domain;
  if (std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return true;
  }
  const bool dot = !domain.empty() && domain.front() == '.';
  if (dot) domain.remove_prefix(1);
  std::string ascii;
  std::string why;
  if (!TryAsciiHostName(domain, ascii, why)) return false;
  ACookie.Domain = (dot ? "." : "") + ascii;
  return true;
}

// RFC 6265, 5.1.4: the cookie's path is the request path, or a prefix of it that ends with
// "/" or is followed by "/" ("/admin" covers "/admin/x", not "/administrator").
bool PathMatches(std::string_view ACookiePath, std::string_view ARequestPath) {
  if (ACookiePath.empty()) return true;  // a path given as "" is no restriction
  if (!ARequestPath.starts_with(ACookiePath)) return false;
  return ARequestPath.size() == ACookiePath.size() || ACookiePath.back() == '/' ||
         ARequestPath[ACookiePath.size()] == '/';
}

}  // namespace

TIdCookieManager::TIdCookieManager(TComponent* AOwner)
    : TIdBaseComponent(AOwner), FCookieStore(std::make_unique<TIdCookies>(this)) {
  NotifyCreate();
}

TIdCookieManager::~TIdCookieManager() {
  // Nothing may leave a destructor; the store goes either way.
  try {
    PurgeExpired();
  } catch (const std::exception&) {
  }
  try {
    NotifyDestroy();
  } catch (const std::exception&) {
  }
  FCookieStore.reset();
}

void TIdCookieManager::NotifyCreate() {
  if (OnCreate) OnCreate(this, FCookieStore.get());
}

void TIdCookieManager::NotifyDestroy() {
  if (OnDestroy) OnDestroy(this, FCookieStore.get());
}

bool TIdCookieManager::NotifyNewCookie(TIdCookieRFC2109* ACookie) {
  bool accept = true;
  if (OnNewCookie) OnNewCookie(this, ACookie, accept);
  return accept;
}

bool TIdCookieManager::AddSetCookie(const std::string& ACookie, const std::string& AHost) {
  return StoreCookie(FCookieStore->NewRFC2109Cookie(), ACookie, AHost);
}

bool TIdCookieManager::AddSetCookie2(const std::string& ACookie, const std::string& AHost) {
  return StoreCookie(FCookieStore->NewRFC2965Cookie(), ACookie, AHost);
}

bool TIdCookieManager::StoreCookie(TIdCookieRFC2109* ACookie, const std::string& ACookieText,
                                   const std::string& AHost) {
  bool keep = false;
  try {
    ACookie->ParseHeaderValue(ACookieText);
    if (ACookie->Domain.empty()) ACookie->Domain = AHost;
    keep = WritesBackIntact(*ACookie) && DomainInAsciiForm(*ACookie) && ACookie->AcceptsHost(AHost) &&
           NotifyNewCookie(ACookie);
  } catch (...) {
    // A record that failed to parse, or that a handler choked on, is never filed; do not
    // let it sit in the store until the manager goes.
    FCookieStore->DiscardCookie(ACookie);
    throw;
  }
  if (keep) {
    FCookieStore->FileCookie(ACookie);
  } else {
    FCookieStore->DiscardCookie(ACookie);
  }
  return keep;
}

void TIdCookieManager::PurgeExpired() {
  TIdCookies& store = *FCookieStore;
  TIndexAccess access(store, WriteAccess);
  TIdCookieList& index = access.Index();
  const int64_t nowMs = DateTimeToMSecs(Now());
  for (int d = 0; d < index.Count(); ++d) {
    auto* names = static_cast<TIdCookieList*>(index.Objects(d));
    for (int i = names->Count() - 1; i >= 0; --i) {
      auto* cookie = static_cast<TIdNetscapeCookie*>(names->Objects(i));
      if (cookie->Expires.empty() || !HasExpired(cookie->Expires, nowMs)) continue;
      // The record takes its own entry out of the index as it goes.
      store.Delete(cookie->Index());
    }
  }
}

std::string TIdCookieManager::BuildCookieHeader(const TIdURI& AURL, bool ASecure) {
  PurgeExpired();
  std::vector<TIdNetscapeCookie*> taken;
  {
    TIndexAccess access(*FCookieStore, ReadAccess);
    TIdCookieList& index = access.Index();
    const std::string requestPath = AURL.Path + AURL.ResourceName;
    for (int d = 0; d < index.Count(); ++d) {
      if (!DomainMatches(index[d], AURL.Host)) continue;
      const auto* names = static_cast<const TIdCookieList*>(index.Objects(d));
      for (int i = names->Count() - 1; i >= 0; --i) {
        auto* cookie = static_cast<TIdNetscapeCookie*>(names->Objects(i));
        if (!PathMatches(cookie->Path, requestPath)) continue;
        if (cookie->Secure && !ASecure) continue;
        if (cookie->Value.empty()) continue;
        taken.push_back(cookie);
      }
    }
    std::string header;
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
      if (!header.empty()) header.append("; ");
      header.append((*it)->RenderRequestPair());
      FCookieStore->MarkUsed(*it);  // in the order sent, so the oldest of them goes first
    }
    return header;
  }
}

}  // namespace brondle
