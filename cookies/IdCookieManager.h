#pragma once

// Keeps the cookies an HTTP client receives between its requests and builds the value of the
// "Cookie" request header from them.

#include <functional>
#include <memory>
#include <string>

#include "cookies/IdCookie.h"
#include "core/IdComponent.h"

namespace brondle {

class TIdURI;

using TOnManagerEvent = std::function<void(TObject* ASender, TIdCookies* ACookieCollection)>;
using TOnNewCookieEvent = std::function<void(TObject* ASender, TIdCookieRFC2109* ACookie, bool& VAccept)>;

class TIdCookieManager : public TIdBaseComponent {
 public:
  explicit TIdCookieManager(TComponent* AOwner = nullptr);
  // Purges, reports OnDestroy, then destroys the store with all its cookies.
  ~TIdCookieManager() override;

  // A "Set-cookie" / "Set-cookie2" header value that arrived from AHost; true when it was
  // filed.
  bool AddSetCookie(const std::string& ACookie, const std::string& AHost);
  bool AddSetCookie2(const std::string& ACookie, const std::string& AHost);
  // Parses ACookie (a record of CookieStore), then files it, or discards it when its name or
  // value holds a control byte, another of its texts a line break or NUL (or its domain a
  // ";"), the host may not set its domain, or OnNewCookie refuses it. True when filed.
  bool StoreCookie(TIdCookieRFC2109* ACookie, const std::string& ACookieText, const std::string& AHost);

  // The "Cookie" header value for a request to AURL; empty when no cookie applies.
  std::string BuildCookieHeader(const TIdURI& AURL, bool ASecure);
  // Destroys every stored cookie whose expiry has passed.
  void PurgeExpired();

  TIdCookies& CookieStore() const { return *FCookieStore; }

  TOnManagerEvent OnCreate;
  TOnManagerEvent OnDestroy;
  TOnNewCookieEvent OnNewCookie;

 protected:
  virtual void NotifyCreate();
  virtual void NotifyDestroy();
  virtual bool NotifyNewCookie(TIdCookieRFC2109* ACookie);

 private:
  std::unique_ptr<TIdCookies> FCookieStore;
};

}  // namespace brondle
