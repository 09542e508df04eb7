#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/IdAuthentication.h"
#include "message/IdHeaderList.h"
#include "platform/DateTime.h"
#include "platform/Object.h"

namespace brondle {

// Raw header lists of the records fold only lines longer than this.
constexpr int IdHeaderRecordFoldWidth = 1024;

// Common base of the header records: copying between records of related classes.
class TIdHeaderRecord : public TObject {
 public:
  // Copies ASource into this record (the source decides what it hands over);
  // raises EConvertError when the classes do not fit.
  void CopyFrom(const TIdHeaderRecord& ASource) { ASource.CopyTo(*this); }
  virtual void CopyTo(TIdHeaderRecord& ADest) const;
  virtual const char* ClassName() const = 0;
};

// The one length that the Content-Length lines of AHeaderLines state, all lines and all
// members of comma lists taken together (identical repeats are one value): -1 when there is
// no such line, IdContentLengthInvalid when a member is no decimal number that fits, or when
// members differ.
inline constexpr int64_t IdContentLengthInvalid = -2;
int64_t CombinedContentLength(const TIdHeaderList& AHeaderLines);

// A "Content-Range" value of the bytes unit, read by RFC 9110's grammar with decimal numbers
// only: "bytes" SP first "-" last "/" (complete-length | "*"), or "bytes */" complete-length.
struct TIdContentRange {
  int64_t First = -1;  // -1 for "*/length": no range could be served
  int64_t Last = -1;
  int64_t CompleteLength = -1;  // -1 for "*"
};
// Empty for any other text, and for a range whose last byte comes before its first or lies
// past the complete length.
std::optional<TIdContentRange> ParseContentRange(std::string_view AValue);

// What requests and responses share, as typed properties, and their conversion
// to and from raw header lines.
class TIdEntityHeaderInfo : public TIdHeaderRecord {
 public:
  TIdEntityHeaderInfo();
  const char* ClassName() const override { return "TIdEntityHeaderInfo"; }

  void CopyTo(TIdHeaderRecord& ADest) const override;
  virtual void ParseHeaders();
  virtual void BuildHeaders();
  virtual void ResetToDefaults();

  // -1 means none. Assigning also sets ContentLengthKnown to (value >= 0).
  int64_t ContentLength() const { return FContentLength; }
  void SetContentLength(int64_t AValue);

  // Extra lines appended verbatim when building; assigning copies the lines.
  TIdHeaderList& CustomHeaders() { return FCustomHeaders; }
  const TIdHeaderList& CustomHeaders() const { return FCustomHeaders; }
  void SetCustomHeaders(const TStringList& ALines);

  std::string CacheControl;   // written as "Cache-control", never parsed
  TIdHeaderList HeaderLines;  // the raw lines
  std::string Connection;
  std::string ContentEncoding;
  std::string ContentLanguage;
  int64_t ContentRangeEnd = 0;  // 0 = no range
  int64_t ContentRangeStart = 0;
  int64_t ContentRangeInstanceLength = 0;  // 0 stands for "*"
  std::string ContentType;
  std::string ContentVersion;
  TDateTime Date = 0;  // 0 = no date
  TDateTime Expires = 0;
  TDateTime LastModified = 0;  // written only by requests, as "If-Modified-Since"
  std::string Pragma;
  bool ContentLengthKnown = false;

 protected:
  void CopyEntityTo(TIdEntityHeaderInfo& ADest) const;

 private:
  void OwnResetToDefaults();

  int64_t FContentLength = -1;
  TIdHeaderList FCustomHeaders;
};

class TIdRequestHeaderInfo : public TIdEntityHeaderInfo {
 public:
  TIdRequestHeaderInfo();
  const char* ClassName() const override { return "TIdRequestHeaderInfo"; }

  void CopyTo(TIdHeaderRecord& ADest) const override;
  void ParseHeaders() override;
  void BuildHeaders() override;
  void ResetToDefaults() override;

  // The scheme that produces the "Authorization" value; owned, may be none.
  TIdAuthentication* Authentication() const { return FAuthentication.get(); }
  void SetAuthentication(std::unique_ptr<TIdAuthentication> AValue) { FAuthentication = std::move(AValue); }

  std::string Accept;
  std::string AcceptCharSet;
  std::string AcceptEncoding;
  std::string AcceptLanguage;
  std::string From;
  std::string Password;
  std::string Referer;
  std::string UserAgent;
  std::string Username;
  std::string Host;
  bool BasicAuthentication = false;
  std::string ProxyConnection;
  // The bytes asked for, "Range: bytes=<RangeStart>-<RangeEnd>": from RangeStart (-1: the
  // whole document, no line) to RangeEnd (-1: to the end). An end before the start makes
  // BuildHeaders raise EIdMalformedRequest.
  int64_t RangeStart = -1;
  int64_t RangeEnd = -1;
  // Written as "If-Range" beside a range: the range is wanted only while the document
  // still matches this validator (a strong entity tag or a date), the whole document
  // otherwise.
  std::string IfRange;

 private:
  void OwnResetToDefaults();

  std::unique_ptr<TIdAuthentication> FAuthentication;
};

class TIdResponseHeaderInfo : public TIdEntityHeaderInfo {
 public:
  TIdResponseHeaderInfo();
  const char* ClassName() const override { return "TIdResponseHeaderInfo"; }

  void ParseHeaders() override;
  void ResetToDefaults() override;

  // One challenge value per line; assigning copies the lines.
  TIdHeaderList& WWWAuthenticate() { return FWWWAuthenticate; }
  const TIdHeaderList& WWWAuthenticate() const { return FWWWAuthenticate; }
  void SetWWWAuthenticate(const TStringList& ALines);
  TIdHeaderList& ProxyAuthenticate() { return FProxyAuthenticate; }
  const TIdHeaderList& ProxyAuthenticate() const { return FProxyAuthenticate; }
  void SetProxyAuthenticate(const TStringList& ALines);

  std::string Location;
  std::string Server;
  std::string ProxyConnection;
  std::string ETag;

 private:
  void OwnResetToDefaults();

  TIdHeaderList FProxyAuthenticate;
  TIdHeaderList FWWWAuthenticate;
};

// The validator that may stand in an "If-Range" for a later part of AResponse's document
// (RFC 9110, 13.1.5): its entity tag when that is strong, or, when it has no entity tag at
// all, its Last-Modified date as sent, provided its own Date is at least a second later.
// Empty when there is none: a weak or malformed tag, a date that is not strong.
std::string StrongValidator(const TIdResponseHeaderInfo& AResponse);

// Checks a 206 answer against the range ARequest asked for (raises EIdHTTPRangeMismatch):
// one range of bytes, starting where the request's range starts and ending no later than
// it, whose length agrees with a Content-Length. A 206 to a request that asked for no range
// at all is refused too, unless the range came from the caller's own header lines.
void CheckPartialAnswer(const TIdRequestHeaderInfo& ARequest, const TIdResponseHeaderInfo& AResponse);

// Proxy settings and the "Proxy-Authorization" line they produce.
class TIdProxyConnectionInfo : public TIdHeaderRecord {
 public:
  TIdProxyConnectionInfo();
  const char* ClassName() const override { return "TIdProxyConnectionInfo"; }

  void CopyTo(TIdHeaderRecord& ADest) const override;
  void ResetToDefaults();
  // Sets "Proxy-Authorization" in AHeaders when there are credentials to send.
  void WriteProxyAuthorization(TIdHeaderList& AHeaders);
  // The value of that line; empty when there are no credentials to send.
  std::string ProxyAuthorization();

  TIdAuthentication* Authentication() const { return FAuthentication.get(); }
  void SetAuthentication(std::unique_ptr<TIdAuthentication> AValue) { FAuthentication = std::move(AValue); }

  // Another port or another server (compared ignoring case) drops the scheme object,
  // whose credentials belonged to the old proxy.
  int32_t ProxyPort() const { return FProxyPort; }
  void SetProxyPort(int32_t AValue);
  const std::string& ProxyServer() const { return FProxyServer; }
  void SetProxyServer(const std::string& AValue);

  std::string ProxyPassword;
  std::string ProxyUsername;
  bool BasicAuthentication = false;

 private:
  void OwnResetToDefaults();

  std::unique_ptr<TIdAuthentication> FAuthentication;
  int32_t FProxyPort = 0;
  std::string FProxyServer;
};

}  // namespace brondle
