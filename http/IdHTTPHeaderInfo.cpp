/*
 * Converts between raw header lines and typed fields for requests, responses and proxy settings,
 * and judges whether a 206 answer is the part that was asked for. Building empties HeaderLines and
 * writes them anew from the fields; parsing goes the other way, and in both directions a derived
 * record runs the entity base first and then adds its own names. Copying is decided by the source,
 * which tests the target's class and raises EConvertError when nothing fits. The validator and
 * range checks at the end read parsed responses, so ParseHeaders must have run before them.
 * Credentials come from a scheme object that is made on first need and then stays with its record.
 */
#include "http/IdHTTPHeaderInfo.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "message/IdHttpDate.h"
#include "message/IdProtocolText.h"
#include "platform/AsciiText.h"
#include "platform/Errors.h"
#include "platform/IntegerText.h"

namespace brondle {

namespace {

constexpr char kDefaultAccept[] = "text/html, */*";
constexpr char kDefaultUserAgent[] = "Mozilla/3.0 (compatible; brondleHTTP Library)";
constexpr char kDefaultResponseContentType[] = "text/html";
// A double, so that dividing a whole number of seconds by it keeps the fraction of a day.
constexpr double kSecondsPerDay = 86400.0;
constexpr char kRangeEndBeforeStart[] = "The range asked for ends before it starts.";
constexpr char kPartialUnasked[] = "Partial content (206) for a request that asked for no range.";
constexpr char kPartialElsewhere[] = "Partial content (206) that is not the range asked for.";

// An empty value means that the field is not sent. The list is then left untouched, so this cannot
// be used to remove a line that is already there.
void SetIfPresent(TIdHeaderList& AList, const std::string& AName, const std::string& AValue) {
  if (!AValue.empty()) AList.SetValue(AName, AValue);
}

// Zero stands for no date, and a negative value is treated the same way.
void SetDateIfPresent(TIdHeaderList& AList, const std::string& AName, TDateTime AValue) {
  if (AValue > 0) AList.SetValue(AName, FormatHttpDate(AValue));
}

void CopyLines(const TStringList& ASource, TStringList& ADest) {
  // Without this test, assigning a list to itself would clear the lines before they could be
  // copied.
  if (&ASource == &ADest) return;
  ADest.Clear();
  for (int i = 0; i < ASource.Count(); ++i) ADest.Add(ASource[i]);
}

// Being noreturn, it lets a caller use its cast pointer straight after the null test without an
// else branch.
[[noreturn]] void CannotAssign(const TIdHeaderRecord& ASource, const TIdHeaderRecord& ADest) {
  throw EConvertError(std::string("Cannot assign a ") + ASource.ClassName() + " to a " + ADest.ClassName());
}

// The value a scheme object sends, creating a Basic one from the given credentials
// when the record asks for Basic and has none yet.
std::string CredentialsFor(std::unique_ptr<TIdAuthentication>& AAuth, bool ABasic, const std::string& AUsername,
                           const std::string& APassword) {
  // The user name and password are read only while the object is being made. Once a scheme object
  // exists it is asked for its value whatever ABasic says, so a scheme set by the caller takes
  // precedence over the Basic flag.
  if (!AAuth) {
    if (!ABasic) return std::string();
    AAuth = std::make_unique<TIdBasicAuthentication>();
    AAuth->AuthValues.SetValue("Username", AUsername);
    AAuth->AuthValues.SetValue("Password", APassword);
  }
  return AAuth->CredentialsValue();
}

// DQUOTE *etagc DQUOTE, where etagc is any visible byte but DQUOTE, or obs-text.
bool IsStrongEntityTag(std::string_view ATag) {
  // The length test comes first because a single quote character would pass as both the front and
  // the back. A weak tag such as W/"abc" fails here, since it starts with W and not with a quote.
  if (ATag.size() < 2 || ATag.front() != '"' || ATag.back() != '"') return false;
  for (const char c : ATag.substr(1, ATag.size() - 2)) {
    // Where char is signed, a byte from 0x80 up would be negative and fail the comparisons below.
    // As unsigned it passes as obs-text, while space (0x20), an inner quote (0x22) and DEL (0x7F)
    // are refused.
    const auto u = static_cast<unsigned char>(c);
    if (u != 0x21 && (u < 0x23 || u > 0x7E) && u < 0x80) return false;
  }
  return true;
}

std::optional<int64_t> ReadPosition(std::string_view AText) { return ParseDecimal(AText, TIdSignRule::DigitsOnly, 0); }

}  // namespace

std::optional<TIdContentRange> ParseContentRange(std::string_view AValue) {
  const std::string_view value = TrimView(AValue, TIdTrimSet::SpaceAndTab);
  const size_t blank = value.find(' ');
  // The unit is compared without regard to case, so "Bytes 0-1/2" is read too.
  if (blank == std::string_view::npos || !SameTextAscii(value.substr(0, blank), "bytes")) return std::nullopt;
  const std::string_view rest = value.substr(blank + 1);
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view range = rest.substr(0, slash);
  const std::string_view complete = rest.substr(slash + 1);
  TIdContentRange result;
  if (complete != "*") {
    const std::optional<int64_t> length = ReadPosition(complete);
    if (!length) return std::nullopt;
    result.CompleteLength = *length;
  }
  if (range == "*") {
    if (result.CompleteLength < 0) return std::nullopt;
    return result;
  }
  const size_t dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::optional<int64_t> first = ReadPosition(range.substr(0, dash));
  const std::optional<int64_t> last = ReadPosition(range.substr(dash + 1));
  if (!first || !last || *last < *first) return std::nullopt;
  // Positions count from 0 and Last is included, so it must stay below the length: 0-499/500 fits,
  // 0-500/500 does not.
  if (result.CompleteLength >= 0 && *last >= result.CompleteLength) return std::nullopt;
  result.First = *first;
  result.Last = *last;
  return result;
}

// Walks the lines and, within a line, the comma members, comparing each with the length found so
// far. Lines "5, 5" and "5" give 5; "5, 6" gives IdContentLengthInvalid, and so does "5,", whose
// last member is empty.
int64_t CombinedContentLength(const TIdHeaderList& AHeaderLines) {
  TStringList values;
  AHeaderLines.CollectValues("Content-Length", &values);
  int64_t length = -1;
  for (int i = 0; i < values.Count(); ++i) {
    std::string_view rest = values[i];
    for (;;) {
      // With no comma left, find gives npos and substr takes the whole remainder, so the last
      // member needs no case of its own.
      const size_t comma = rest.find(',');
      // 1*DIGIT that fits in 63 bits; anything else is -1.
      const int64_t member =
          ParseDecimal(TrimView(rest.substr(0, comma), TIdTrimSet::Controls), TIdSignRule::DigitsOnly).value_or(-1);
      // The length >= 0 test lets the first member through, when there is nothing yet to compare
      // it with.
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
  // A virtual call made in a constructor would not reach a derived class, so each constructor
  // calls the private reset of its own class.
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
  // Lines put into HeaderLines by hand are lost here; extra lines that must survive a build belong
  // in the custom headers.
  HeaderLines.Clear();
  SetIfPresent(HeaderLines, "Connection", Connection);
  SetIfPresent(HeaderLines, "Content-Version", ContentVersion);
  SetIfPresent(HeaderLines, "Content-Encoding", ContentEncoding);
  SetIfPresent(HeaderLines, "Content-Language", ContentLanguage);
  SetIfPresent(HeaderLines, "Content-Type", ContentType);
  // Zero is a real length and is written as "Content-Length: 0"; a negative one writes no line.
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
  // The max above turns IdContentLengthInvalid (-2) into -1, so contradicting lengths look the
  // same here as no length. Code that must tell them apart has to call CombinedContentLength
  // itself.
  ContentLengthKnown = FContentLength >= 0;

  // Positions are decimal: a "0x" or "$" form names no byte of the document.
  ContentRangeStart = 0;
  ContentRangeEnd = 0;
  ContentRangeInstanceLength = 0;
  if (HeaderLines.FindName("Content-Range") >= 0) {
    // A value that cannot be read leaves the three fields at zero, just as if the line were
    // absent.
    if (const std::optional<TIdContentRange> range = ParseContentRange(HeaderLines.ValueOf("Content-Range"))) {
      ContentRangeStart = std::max<int64_t>(range->First, 0);
      ContentRangeEnd = std::max<int64_t>(range->Last, 0);
      ContentRangeInstanceLength = std::max<int64_t>(range->CompleteLength, 0);
    }
  }

  Date = HttpDateToLocal(HeaderLines.ValueOf("Date"));
  LastModified = HttpDateToLocal(HeaderLines.ValueOf("Last-Modified"));

  const std::string expires = HeaderLines.ValueOf("Expires");
  // A count of seconds instead of a date is an old server habit; it is read as leniently
  // as the date forms are.
  const int32_t seconds = DecimalOrHexInt32(expires, -1);
  // -1 is the fallback for text that is no number, so such text goes to the date reader below.
  if (seconds != -1) {
    // TDateTime counts in days: 43200 seconds add 0.5, which is noon tomorrow when it is midnight
    // now, and 0 means expiring at once.
    Expires = Now() + seconds / kSecondsPerDay;
  } else {
    Expires = HttpDateToLocal(expires);
  }
  Pragma = HeaderLines.ValueOf("Pragma");
}

// The cast accepts any entity record, so a request can be copied into a response; only the shared
// fields go across.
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

// The other request fields, among them Host, the user name and password, the range and IfRange,
// keep their values through a reset.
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
  // This must come first, because it clears HeaderLines and would wipe out whatever was set before
  // it.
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
  // Both ends are included: 0 and 499 give "bytes=0-499", while 500 and -1 give the open form
  // "bytes=500-".
  if (RangeStart >= 0) {
    // When this raises, HeaderLines already holds the lines set above, so the list is incomplete
    // until a later build succeeds.
    EIdMalformedRequest::ThrowWhen(RangeEnd >= 0 && RangeEnd < RangeStart, kRangeEndBeforeStart);
    HeaderLines.SetValue("Range", "bytes=" + std::to_string(RangeStart) + "-" +
                                      (RangeEnd >= 0 ? std::to_string(RangeEnd) : std::string()));
    // Stays inside the range branch because If-Range has no meaning in a request without a Range.
    SetIfPresent(HeaderLines, "If-Range", IfRange);
  }
  // The scheme object made here stays with the record, credentials and all.
  SetIfPresent(HeaderLines, "Authorization", CredentialsFor(FAuthentication, BasicAuthentication, Username, Password));
}

// The range, If-Range and the credentials are not read back from the lines; those fields keep what
// the caller put there.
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
  // A target that is no request is left to the base, which hands over the shared fields or raises.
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
  dest->RangeStart = RangeStart;
  dest->RangeEnd = RangeEnd;
  dest->IfRange = IfRange;
}

// ---- TIdResponseHeaderInfo ------------------------------------------------------------

TIdResponseHeaderInfo::TIdResponseHeaderInfo() { OwnResetToDefaults(); }

void TIdResponseHeaderInfo::OwnResetToDefaults() {
  ContentType = kDefaultResponseContentType;
  Location.clear();
  Server.clear();
  ETag.clear();
  FProxyAuthenticate.Clear();
  FWWWAuthenticate.Clear();
}

// The order matters: the base clears ContentType, and the response's own reset then sets its
// default. The other way round the default would be lost.
void TIdResponseHeaderInfo::ResetToDefaults() {
  TIdEntityHeaderInfo::ResetToDefaults();
  OwnResetToDefaults();
}

void TIdResponseHeaderInfo::SetWWWAuthenticate(const TStringList& ALines) { CopyLines(ALines, FWWWAuthenticate); }

void TIdResponseHeaderInfo::SetProxyAuthenticate(const TStringList& ALines) { CopyLines(ALines, FProxyAuthenticate); }

void TIdResponseHeaderInfo::ParseHeaders() {
  TIdEntityHeaderInfo::ParseHeaders();
  Location = HeaderLines.ValueOf("Location");
  Server = HeaderLines.ValueOf("Server");
  ProxyConnection = HeaderLines.ValueOf("Proxy-Connection");
  ETag = HeaderLines.ValueOf("ETag");
  // A server may offer several schemes on separate lines, so all values are collected instead of
  // one. Emptying the list first keeps out the challenges of an earlier answer.
  FWWWAuthenticate.Clear();
  HeaderLines.CollectValues("WWW-Authenticate", &FWWWAuthenticate);
  FProxyAuthenticate.Clear();
  HeaderLines.CollectValues("Proxy-Authenticate", &FProxyAuthenticate);
}

std::string StrongValidator(const TIdResponseHeaderInfo& AResponse) {
  // Any entity tag rules out the date, even one too weak to use.
  if (AResponse.HeaderLines.FindName("ETag") >= 0) {
    const std::string_view tag = TrimView(AResponse.ETag, TIdTrimSet::SpaceAndTab);
    return IsStrongEntityTag(tag) ? std::string(tag) : std::string();
  }
  // A date is strong when the document was at least a second old as it was sent: a change
  // within the second of its last modification would carry the same date.
  if (AResponse.LastModified <= 0 || AResponse.Date <= 0 || SecondsFromTo(AResponse.LastModified, AResponse.Date) < 1) {
    // A missing date is 0 and ends here too. With Last-Modified 12:00:00, a Date of 12:00:00 is
    // refused and one of 12:00:01 is enough.
    return std::string();
  }
  // Gives back the server's own text and not a newly formatted date, because a server compares an
  // If-Range date for an exact match.
  return Trimmed(AResponse.HeaderLines.ValueOf("Last-Modified"), TIdTrimSet::SpaceAndTab);
}

// For a request of 500-999, "bytes 500-799/1234" with a Content-Length of 300 passes, as 799 - 500
// + 1 is 300. A part that ends early is accepted, so a caller must not take success to mean that
// all the bytes asked for will come.
void CheckPartialAnswer(const TIdRequestHeaderInfo& ARequest, const TIdResponseHeaderInfo& AResponse) {
  if (ARequest.RangeStart < 0) {
    // A range from the caller's own lines is the caller's to judge.
    EIdHTTPRangeMismatch::ThrowWhen(ARequest.CustomHeaders().FindName("Range") < 0, kPartialUnasked);
    return;
  }
  TStringList values;
  // Collected as a list so that repeated lines are noticed: with none or with two, range stays
  // empty and the answer is refused.
  AResponse.HeaderLines.CollectValues("Content-Range", &values);
  const std::optional<TIdContentRange> range =
      values.Count() == 1 ? ParseContentRange(values[0]) : std::optional<TIdContentRange>();
  const bool fits = range && range->First == ARequest.RangeStart &&
                    (ARequest.RangeEnd < 0 || range->Last <= ARequest.RangeEnd) &&
                    (!AResponse.ContentLengthKnown || AResponse.ContentLength() == range->Last - range->First + 1);
  EIdHTTPRangeMismatch::ThrowUnless(fits, kPartialElsewhere);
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
  // The comparison has to come before the new value is stored. Setting the same port again keeps
  // the scheme object and whatever it holds.
  if (AValue != FProxyPort) FAuthentication.reset();
  FProxyPort = AValue;
}

void TIdProxyConnectionInfo::SetProxyServer(const std::string& AValue) {
  // Host names are case-blind, so a change of case alone is no new proxy. After a real change, the
  // next ProxyAuthorization makes a new Basic object if BasicAuthentication is set.
  if (!SameTextNoCase(AValue, FProxyServer)) FAuthentication.reset();
  FProxyServer = AValue;
}

void TIdProxyConnectionInfo::WriteProxyAuthorization(TIdHeaderList& AHeaders) {
  SetIfPresent(AHeaders, "Proxy-Authorization", ProxyAuthorization());
}

// Not const, because asking for the value may create the scheme object and store it in the record.
std::string TIdProxyConnectionInfo::ProxyAuthorization() {
  return CredentialsFor(FAuthentication, BasicAuthentication, ProxyUsername, ProxyPassword);
}

void TIdProxyConnectionInfo::CopyTo(TIdHeaderRecord& ADest) const {
  // Proxy settings share no fields with the entity records, so a request or response as the target
  // raises instead of taking a part.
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
