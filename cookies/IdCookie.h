#pragma once

// Cookie records as a server sends them ("Set-cookie" / "Set-cookie2"), their text forms,
// the host-acceptance rule, and the collection that owns them with its per-domain index.

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Collection.h"
#include "platform/StringList.h"
#include "platform/Sync.h"

namespace brondle {

// Decides only whether the server form carries an "expires" attribute.
enum CookieSyntax : uint8_t { synNetscape = 0, synRFC2109 = 1, synRFC2965 = 2 };

class TIdCookieList;
class TIdCookies;

class TIdNetscapeCookie : public TCollectionItem {
 public:
  TIdNetscapeCookie() = default;
  // A record still in its collection takes its own entry out of the collection's index.
  ~TIdNetscapeCookie() override;

  // Takes over a TIdCookieRFC2109 (or derived) source through its server form; any other
  // source is ignored.
  void Assign(const TPersistent& ASource) override;
  void CopyFrom(const TPersistent& ASource) { Assign(ASource); }

  virtual std::string RenderServerForm() const;
  virtual void SetExpiry(const std::string& AValue);
  std::string ServerForm() const { return RenderServerForm(); }
  virtual std::string RenderRequestPair() const;
  // AAttributes holds the rewritten attribute items (upper-case names, first value wins).
  virtual void ApplyAttributes(const TStringList& AAttributes);
  // Whether the host that sent the cookie may set it for the cookie's Domain.
  virtual bool AcceptsHost(const std::string& AHost) const;

  // Parses a header value into the record; the same text twice in a row changes nothing.
  void ParseHeaderValue(const std::string& AValue);
  const std::string& HeaderText() const { return FHeaderText; }

  std::string Domain;
  std::string Expires;  // HTTP date (GMT); empty for a cookie that lives as long as the store
  std::string Name;
  std::string Path;
  bool Secure = false;
  std::string Value;
  CookieSyntax Syntax = synNetscape;

 private:
  friend class TIdCookies;
  std::string FHeaderText;
  // The per-domain list this record is filed in; null while it is not indexed. Kept so the
  // index entry can be found again even if Domain or Name have been rewritten since.
  TIdCookieList* FFiledIn = nullptr;
  // While filed: the record's identity (domain, path and name), the site whose share of
  // the store it counts against, and when it was last filed or sent.
  std::string FKey;
  std::string FSite;
  uint64_t FLastUsed = 0;
};

class TIdCookieRFC2109 : public TIdNetscapeCookie {
 public:
  TIdCookieRFC2109() { Syntax = synRFC2109; }

  std::string RenderServerForm() const override;
  void SetExpiry(const std::string& AValue) override;
  void ApplyAttributes(const TStringList& AAttributes) override;

  int64_t MaxAge = -1;  // seconds; -1 when no lifetime is known
  std::string VersionText;
  std::string Comment;
};

class TIdCookieRFC2965 : public TIdCookieRFC2109 {
 public:
  TIdCookieRFC2965() { Syntax = synRFC2965; }

  void ApplyAttributes(const TStringList& AAttributes) override;

  // Stores APort at AIndex; an index one past the end appends. Raises EIdException with
  // "Index out of range." for any other index outside the array.
  void StorePort(int AIndex, int32_t APort);

  std::string CommentURL;
  bool Discard = false;
  std::vector<int32_t> Ports;
};

// Index type: lines are keys (looked up ignoring ASCII case), objects the things they name.
class TIdCookieList : public TStringList {};

enum TIdCookieAccess { ReadAccess, WriteAccess };

// Owns every cookie record. DomainIndex has one entry per domain key, whose object is the
// TIdCookieList of that domain: cookie names with their records, in filing order. The index
// only refers to records; domain entries stay while there are not many more of them than
// cookies. A record is identified by its domain key and name (ignoring case) and its path;
// lookups by that identity and by domain are hashed, so filing never walks the store.
// At most IdMaxCookiesPerDomain records are kept per site (the registrable domain) and
// IdMaxCookiesTotal in all; past either, the least recently used record goes.
class TIdCookies : public TCollection {
 public:
  explicit TIdCookies(TObject* AOwner = nullptr);
  ~TIdCookies() override;

  TIdCookieRFC2109* NewRFC2109Cookie();
  TIdCookieRFC2965* NewRFC2965Cookie();

  // Enters ACookie into the index, or, when its domain already holds a cookie of that name,
  // updates the stored one from it and destroys ACookie. Returns the record that stays.
  TIdNetscapeCookie* FileCookie(TIdNetscapeCookie* ACookie);
  // Takes a record that was never filed out of the collection and destroys it.
  void DiscardCookie(TIdNetscapeCookie* ACookie);

  // Records a filed cookie as just used (sent in a request); safe under the read lock.
  void MarkUsed(TIdNetscapeCookie* ACookie);

  TIdCookieList& LockDomainIndex(TIdCookieAccess AAccess);
  void UnlockDomainIndex(TIdCookieAccess AAccess);

  TIdCookieList& DomainIndex() const { return *FDomainIndex; }
  TMultiReadExclusiveWriteSynchronizer& IndexLock() const { return *FIndexLock; }

 private:
  friend class TIdNetscapeCookie;
  using TUseOrder = std::set<std::pair<uint64_t, TIdNetscapeCookie*>>;

  void Unindex(TIdNetscapeCookie* ACookie);
  void MarkUsedLocked(TIdNetscapeCookie* ACookie);
  void EvictBeyondLimits(const std::string& ASite);
  void DropEmptyDomainEntries();

  std::unique_ptr<TIdCookieList> FDomainIndex;
  std::unique_ptr<TMultiReadExclusiveWriteSynchronizer> FIndexLock;
  // Owners of the per-domain lists the index entries point to, by lower-cased domain key.
  std::unordered_map<std::string, std::unique_ptr<TIdCookieList>> FDomainLists;
  std::unordered_map<std::string, TIdNetscapeCookie*> FByIdentity;
  // Filed records from the least to the most recently used, in all and per site. Guarded by
  // FUseLock as well, since sending marks records while only the read lock is held.
  std::mutex FUseLock;
  TUseOrder FUseOrder;
  std::unordered_map<std::string, TUseOrder> FSiteUseOrder;
  uint64_t FUseClock = 0;
};

}  // namespace brondle
