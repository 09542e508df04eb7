#include "http/IdHTTPHeaderInfo.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/IdGlobal.h"
#include "message/IdGlobalProtocols.h"
#include "platform/AsciiText.h"
#include "platform/Errors.h"
#include "platform/IntegerText.h"

namespace brondle {

namespace {

constexpr char kDefaultAccept[] = "text/html, */*";
constexpr char kDefaultUserAgent[] = "Mozilla/3.0 (compatible; brondleHTTP Library)";
constexpr char kDefaultResponseContentType[] = "text/html";
constexpr double kSecondsPerDay = 86400.0;

void SetIfPresent(TIdHeaderList& AList, const std::string& AName, const std::string& AValue) {
  if (!AValue.empty()) AList.SetValue(AName, AValue);
}

void SetDateIfPresent(TIdHeaderList& AList, const std::string& AName, TDateTime AValue) {
  if (AValue > 0) AList.SetValue(AName, FormatHttpDate(AValue));
}

void CopyLines(const TStringList& ASource, TStringList& ADest) {
  if (&ASource == &ADest) return;
  ADest.Clear();
  for (int i = 0; i < ASource.Count(); ++i) ADest.Add(ASource[i]);
}

[[noreturn]] void CannotAssign(const TIdHeaderRecord& ASource, const TIdHeaderRecord& ADest) {
  throw EConvertError(std::string("Cannot assign a ") + ASource.ClassName() + " to a " + ADest.ClassName());
}

// The value a scheme object sends, creating a Basic one from the given credentials
// when the record asks for Basic and has none yet.
std::string CredentialsFor(std::unique_ptr<TIdAuthentication>& AAuth, bool ABasic,
                           const std::string& AUsername, const std::string& APassword) {
  if (!AAuth) {
    if (!ABasic) return std::string();
    AAuth = std::make_unique<TIdBasicAuthentication>();
    AAuth->AuthValues.SetValue("Username", AUsername);
    AAuth->AuthValues.SetValue("Password", APassword);
  }
  return AAuth->CredentialsValue();
}

}  // namespace

int64_t CombinedContentLength(const TIdHeaderList& AHeaderLines) {
  TStringList values;
  AHeaderLines.CollectValues("Content-Length", &values);
  int64_t length = -1;
  for (int i = 0; i < values.Count(); ++i) {
    std::string_view rest = values[i];
    for (;;) {
      const size_t comma = rest.find(',');
      // 1*DIGIT that fits in 63 bits; anything else is -1.
      const int64_t member =
          ParseDecimal(TrimView(rest.substr(0, comma), TIdTrimSet::Controls), TIdSignRule::DigitsOnly).value_or(-1);
      if (member < 0 || (length >= 0 && member != length)) return IdContentLengthInvalid;
      length = member;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return length;
}

// ---- TIdHeaderRecord ------------------------------------------------------------------

void TIdHeaderRecord::CopyTo(TIdHeaderRecord& ADest) const { CannotAssign(*this, ADest); }

// ---- TIdEntityHeaderInfo --------------------------------------------------------------

TIdEntityHeaderInfo::TIdEntityHeaderInfo() {
  HeaderLines.FoldWidth = IdHeaderRecordFoldWidth;
  OwnResetToDefaults();
}

void TIdEntityHeaderInfo::OwnResetToDefaults() {
  Connection.clear();
  ContentVersion.clear();
  ContentEncoding.clear();
  ContentLanguage.clear();
  ContentType.clear();
  FContentLength = -1;  // ContentLengthKnown stays as it was
  ContentRangeStart = 0;
  ContentRangeEnd = 0;
  ContentRangeInstanceLength = 0;
  Date = 0;
  LastModified = 0;
  Expires = 0;
  HeaderLines.Clear();
}

void TIdEntityHeaderInfo::ResetToDefaults() { OwnResetToDefaults(); }

void TIdEntityHeaderInfo::SetContentLength(int64_t AValue) {
  FContentLength = AValue;
  ContentLengthKnown = AValue >= 0;
}

void TIdEntityHeaderInfo::SetCustomHeaders(const TStringList& ALines) { CopyLines(ALines, FCustomHeaders); }

void TIdEntityHeaderInfo::BuildHeaders() {
  HeaderLines.Clear();
  SetIfPresent(HeaderLines, "Connection", Connection);
  SetIfPresent(HeaderLines, "Content-Version", ContentVersion);
  SetIfPresent(HeaderLines, "Content-Encoding", ContentEncoding);
  SetIfPresent(HeaderLines, "Content-Language", ContentLanguage);
  SetIfPresent(HeaderLines, "Content-Type", ContentType);
  if (FContentLength >= 0) HeaderLines.SetValue("Content-Length", std::to_string(FContentLength));
  if (ContentRangeEnd != 0 || ContentRangeInstanceLength != 0) {
    const std::string range = ContentRangeEnd != 0
                                  ? std::to_string(ContentRangeStart) + "-" + std::to_string(ContentRangeEnd)
                                  : std::string("*");
    const std::string total =
        ContentRangeInstanceLength != 0 ? std::to_string(ContentRangeInstanceLength) : std::string("*");
    HeaderLines.SetValue("Content-Range", "bytes " + range + "/" + total);
  }
  SetIfPresent(HeaderLines, "Cache-control", CacheControl);
  SetDateIfPresent(HeaderLines, "Date", Date);
  SetDateIfPresent(HeaderLines, "Expires", Expires);
  SetIfPresent(HeaderLines, "Pragma", Pragma);
  if (FCustomHeaders.Count() > 0) {
    // Appended as they stand: a custom line never merges with a built one.
    for (int i = 0; i < FCustomHeaders.Count(); ++i) HeaderLines.Add(FCustomHeaders[i]);
  }
}

void TIdEntityHeaderInfo::ParseHeaders() {
  Connection = HeaderLines.ValueOf("Connection");
  ContentVersion = HeaderLines.ValueOf("Content-Version");
  ContentEncoding = HeaderLines.ValueOf("Content-Encoding");
  ContentLanguage = HeaderLines.ValueOf("Content-Language");
  ContentType = HeaderLines.ValueOf("Content-Type");
  // A length that is not a number, or does not fit, is no length at all; repeats of one
  // value are that value. Whether such a response can be read at all is the reader's call.
  FContentLength = std::max<int64_t>(CombinedContentLength(HeaderLines), -1);
  ContentLengthKnown = FContentLength >= 0;

  ContentRangeStart = 0;
  ContentRangeEnd = 0;
  ContentRangeInstanceLength = 0;
  if (HeaderLines.FindName("Content-Range") >= 0) {
    std::string rest = HeaderLines.ValueOf("Content-Range");
    TakeToken(rest, " ");
    std::string range = TakeToken(rest, "/");
    const std::string total = TakeToken(rest, " ");
    ContentRangeStart = Int64FromText(TakeToken(range, "-"), 0);
    ContentRangeEnd = Int64FromText(range, 0);
    ContentRangeInstanceLength = Int64FromText(total, 0);
  }

  Date = HttpDateToLocal(HeaderLines.ValueOf("Date"));
  LastModified = HttpDateToLocal(HeaderLines.ValueOf("Last-Modified"));

  const std::string expires = HeaderLines.ValueOf("Expires");
  const int32_t seconds = IntFromText(expires, -1);
  if (seconds != -1) {
    Expires = Now() + seconds / kSecondsPerDay;
  } else {
    Expires = HttpDateToLocal(expires);
  }
  Pragma = HeaderLines.ValueOf("Pragma");
}

void TIdEntityHeaderInfo::CopyTo(TIdHeaderRecord& ADest) const {
  auto* dest = dynamic_cast<TIdEntityHeaderInfo*>(&ADest);
  if (dest == nullptr) CannotAssign(*this, ADest);
  CopyEntityTo(*dest);
}

void TIdEntityHeaderInfo::CopyEntityTo(TIdEntityHeaderInfo& ADest) const {
  if (&ADest == this) return;
  CopyLines(HeaderLines, ADest.HeaderLines);
  ADest.ContentEncoding = ContentEncoding;
  ADest.ContentLanguage = ContentLanguage;
  ADest.ContentType = ContentType;
  ADest.ContentVersion = ContentVersion;
  ADest.FContentLength = FContentLength;  // ContentLengthKnown of the target is left alone
  ADest.ContentRangeStart = ContentRangeStart;
  ADest.ContentRangeEnd = ContentRangeEnd;
  ADest.ContentRangeInstanceLength = ContentRangeInstanceLength;
  ADest.Date = Date;
  ADest.Expires = Expires;
  ADest.LastModified = LastModified;
}

// ---- TIdRequestHeaderInfo -------------------------------------------------------------

TIdRequestHeaderInfo::TIdRequestHeaderInfo() { OwnResetToDefaults(); }

void TIdRequestHeaderInfo::OwnResetToDefaults() {
  Accept = kDefaultAccept;
  AcceptCharSet.clear();
  UserAgent = kDefaultUserAgent;
  BasicAuthentication = false;
}

void TIdRequestHeaderInfo::ResetToDefaults() {
  TIdEntityHeaderInfo::ResetToDefaults();
  OwnResetToDefaults();
}

void TIdRequestHeaderInfo::BuildHeaders() {
  TIdEntityHeaderInfo::BuildHeaders();
  SetIfPresent(HeaderLines, "Proxy-Connection", ProxyConnection);
  SetIfPresent(HeaderLines, "Host", Host);
  SetIfPresent(HeaderLines, "Accept", Accept);
  SetIfPresent(HeaderLines, "Accept-Charset", AcceptCharSet);
  SetIfPresent(HeaderLines, "Accept-Encoding", AcceptEncoding);
  SetIfPresent(HeaderLines, "Accept-Language", AcceptLanguage);
  SetIfPresent(HeaderLines, "From", From);
  SetIfPresent(HeaderLines, "Referer", Referer);
  SetIfPresent(HeaderLines, "User-Agent", UserAgent);
  SetDateIfPresent(HeaderLines, "If-Modified-Since", LastModified);
  // The scheme object made here stays with the record, credentials and all.
  SetIfPresent(HeaderLines, "Authorization",
               CredentialsFor(FAuthentication, BasicAuthentication, Username, Password));
}

void TIdRequestHeaderInfo::ParseHeaders() {
  TIdEntityHeaderInfo::ParseHeaders();
  Accept = HeaderLines.ValueOf("Accept");
  AcceptCharSet = HeaderLines.ValueOf("Accept-Charset");
  AcceptEncoding = HeaderLines.ValueOf("Accept-Encoding");
  AcceptLanguage = HeaderLines.ValueOf("Accept-Language");
  Host = HeaderLines.ValueOf("Host");
  From = HeaderLines.ValueOf("From");
  Referer = HeaderLines.ValueOf("Referer");
  UserAgent = HeaderLines.ValueOf("User-Agent");
}

void TIdRequestHeaderInfo::CopyTo(TIdHeaderRecord& ADest) const {
  auto* dest = dynamic_cast<TIdRequestHeaderInfo*>(&ADest);
  if (dest == nullptr) {
    TIdEntityHeaderInfo::CopyTo(ADest);
    return;
  }
  dest->Accept = Accept;
  dest->AcceptCharSet = AcceptCharSet;
  dest->AcceptEncoding = AcceptEncoding;
  dest->AcceptLanguage = AcceptLanguage;
  dest->From = From;
  dest->Password = Password;
  dest->Referer = Referer;
  dest->UserAgent = UserAgent;
  dest->Username = Username;
  dest->BasicAuthentication = BasicAuthentication;
}

// ---- TIdResponseHeaderInfo ------------------------------------------------------------

TIdResponseHeaderInfo::TIdResponseHeaderInfo() { OwnResetToDefaults(); }

void TIdResponseHeaderInfo::OwnResetToDefaults() {
  ContentType = kDefaultResponseContentType;
  Location.clear();
  Server.clear();
  FProxyAuthenticate.Clear();
  FWWWAuthenticate.Clear();
}

void TIdResponseHeaderInfo::ResetToDefaults() {
  TIdEntityHeaderInfo::ResetToDefaults();
  OwnResetToDefaults();
}

void TIdResponseHeaderInfo::SetWWWAuthenticate(const TStringList& ALines) { CopyLines(ALines, FWWWAuthenticate); }

void TIdResponseHeaderInfo::SetProxyAuthenticate(const TStringList& ALines) {
  CopyLines(ALines, FProxyAuthenticate);
}

void TIdResponseHeaderInfo::ParseHeaders() {
  TIdEntityHeaderInfo::ParseHeaders();
  Location = HeaderLines.ValueOf("Location");
  Server = HeaderLines.ValueOf("Server");
  ProxyConnection = HeaderLines.ValueOf("Proxy-Connection");
  FWWWAuthenticate.Clear();
  HeaderLines.CollectValues("WWW-Authenticate", &FWWWAuthenticate);
  FProxyAuthenticate.Clear();
  HeaderLines.CollectValues("Proxy-Authenticate", &FProxyAuthenticate);
}

// ---- TIdProxyConnectionInfo -----------------------------------------------------------

TIdProxyConnectionInfo::TIdProxyConnectionInfo() { OwnResetToDefaults(); }

void TIdProxyConnectionInfo::OwnResetToDefaults() {
  FProxyServer.clear();
  ProxyUsername.clear();
  ProxyPassword.clear();
  FProxyPort = 0;
}

void TIdProxyConnectionInfo::ResetToDefaults() { OwnResetToDefaults(); }

void TIdProxyConnectionInfo::SetProxyPort(int32_t AValue) {
  if (AValue != FProxyPort) FAuthentication.reset();
  FProxyPort = AValue;
}

void TIdProxyConnectionInfo::SetProxyServer(const std::string& AValue) {
  if (!SameTextNoCase(AValue, FProxyServer)) FAuthentication.reset();
  FProxyServer = AValue;
}

void TIdProxyConnectionInfo::WriteProxyAuthorization(TIdHeaderList& AHeaders) {
  SetIfPresent(AHeaders, "Proxy-Authorization", ProxyAuthorization());
}

std::string TIdProxyConnectionInfo::ProxyAuthorization() {
  return CredentialsFor(FAuthentication, BasicAuthentication, ProxyUsername, ProxyPassword);
}

void TIdProxyConnectionInfo::CopyTo(TIdHeaderRecord& ADest) const {
  auto* dest = dynamic_cast<TIdProxyConnectionInfo*>(&ADest);
  if (dest == nullptr) CannotAssign(*this, ADest);
  if (dest == this) return;
  dest->ProxyPassword = ProxyPassword;
  dest->FProxyPort = FProxyPort;
  dest->FProxyServer = FProxyServer;
  dest->ProxyUsername = ProxyUsername;
  dest->BasicAuthentication = BasicAuthentication;
}

}  // namespace brondle
