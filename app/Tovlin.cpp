#include "app/Tovlin.h"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "app/Console.h"
#include "app/Files.h"
#include "app/Progress.h"
#include "app/RetryPolicy.h"
#include "app/TargetFile.h"
#include "core/IdComponent.h"
#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "http/IdEnvironmentProxy.h"
#include "http/IdHTTP.h"
#include "message/IdHostName.h"
#include "message/IdURI.h"
#include "platform/AsciiText.h"
#include "platform/Errors.h"
#include "platform/Streams.h"
#include "platform/StringList.h"

namespace brondle {

// A redirect that "/r" does not follow.
BRONDLE_EXCEPTION_CLASS(EIdRedirectRefused, EIdException);

namespace {

constexpr const char* kBanner = "brondleHTTP 1.00 - (c) 2026 die brondleHTTP-Entwickler";
// The fixed texts are kept as the console of the program's origin shows them: code page 850,
// where 0xE1 is "ß" and 0x81 is "ü".
constexpr const char* kUsage[] = {
    "Syntax:",
    "   tovlin <URL|@Datei> <Zieldatei> [Optionen]",
    "",
    "Parameter:",
    "   <URL>       Zieladresse der zu ladenden Seite.",
    "   <@Datei>    Textdatei, die die Zieladresse beinhaltet. Es mu\xE1 ein",
    "               \"@\" vorangestellt werden. Aus der Datei wird bis zum",
    "               ersten Zeilenumbruch gelesen.",
    "   <Zieldatei> Ausgabedateiname f\x81r die empfangenen Daten.",
    "",
    "Optionen:",
    "   /q  keine Ausgaben (Quiet)",
    "   /r  Weiterleitungen folgen (bis zu 20)",
    "   /w  bis zu 5 neue Versuche nach vor\x81" "bergehenden Fehlern; ein",
    "       abgebrochener Download wird fortgesetzt (Wiederholen)",
    "   /w:N  wie /w, mit bis zu N neuen Versuchen (maximal 100)",
};
constexpr const char* kDownloadPrefix = "Download:  ";
constexpr const char* kSavePrefix = "Speichern: ";
constexpr const char* kDownloadFailed = "Fehler beim Download.";
constexpr const char* kReasonPrefix = "Grund: ";
constexpr const char* kUnknownFailure = "unbekannter Fehler";
constexpr const char* kHttpPrefix = "http://";
constexpr const char* kHttpsPrefix = "https://";
constexpr const char* kQuietOption = "/Q";
constexpr const char* kRedirectOption = "/R";
constexpr const char* kRedirectPrefix = "Weiterleitung: ";
constexpr const char* kUrlLineTooLong = "The first line of the URL file is too long.";
constexpr const char* kCannotStartOver = "The target is written as the bytes arrive: the download cannot start over.";
constexpr const char* kOtherDocumentLength = "The partial answer belongs to a document of another length.";
constexpr const char* kResumedLength = "The resumed document is not as long as its first answer said.";

void Say(const TTovlinEnvironment& AEnv, std::string_view AText) {
  AEnv.WriteLine(AEnv.ConsoleText ? AEnv.ConsoleText(AText) : std::string(AText));
}

enum class TUrlFileLine { None, Line, TooLong };

// The first line of the URL file. Lines end at CR, LF or CR LF, and a zero byte ends the
// text. Only the bytes up to the first line end are needed, so no more than the bound of a
// line is read: a huge file costs nothing, and a first line past the bound is refused.
TUrlFileLine ReadFirstLine(const std::string& AFileName, std::string& ALine) {
  const std::string head = ReadFileHead(AFileName, static_cast<size_t>(IdMaxUrlFileLineBytes) + 1);
  const size_t end = head.find_first_of(std::string_view("\r\n\0", 3));
  if (end == std::string::npos && head.size() > static_cast<size_t>(IdMaxUrlFileLineBytes)) {
    return TUrlFileLine::TooLong;
  }
  if (head.empty() || (end == 0 && head[0] == '\0')) return TUrlFileLine::None;  // the text ends before a line
  ALine = head.substr(0, end);
  return TUrlFileLine::Line;
}

// The caller's stream as the downloader lends it to the HTTP client: only the body of a 2xx
// answer may reach it. The client's settings already end every other answer in a failure;
// this holds the promise whatever a later setting or a change in the client does.
class TSuccessBodyOnly : public TStream {
 public:
  TSuccessBodyOnly(TStream& ATarget, TIdHTTPResponse& AResponse) : FTarget(ATarget), FResponse(AResponse) {}

  int64_t Read(void* ABuffer, int64_t ACount) override { return FTarget.Read(ABuffer, ACount); }
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    RefuseUnlessSuccess();
    return FTarget.Write(ABuffer, ACount);
  }
  void WriteRuns(const TByteRun* ARuns, size_t ACount) override {
    RefuseUnlessSuccess();
    FTarget.WriteRuns(ARuns, ACount);
  }
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override { return FTarget.Seek(AOffset, AOrigin); }
  int64_t Size() override { return FTarget.Size(); }
  void SetSize(int64_t ANewSize) override { FTarget.SetSize(ANewSize); }

 private:
  void RefuseUnlessSuccess() {
    const int32_t code = FResponse.StatusCode();
    if (code / 100 != 2) EIdHTTPProtocolException::ThrowNew(code, FResponse.StatusLine);
  }

  TStream& FTarget;
  TIdHTTPResponse& FResponse;
};

class THTTPDocumentClient : public TDocumentClient {
 public:
  THTTPDocumentClient() {
    // Credentials in the URL answer one Basic challenge of the URL's own origin, and the
    // answer to that repeat is the document (or the failure); without credentials a
    // challenge fails at once, as before.
    FHTTP.HTTPOptions |= hoInProcessAuth;
    FHTTP.MaxAuthRetries = 1;
    // The body of an error answer is read too, but only a 2xx body is worth watching.
    FHTTP.OnWorkBegin = [this](TObject*, TWorkMode AMode, int64_t ATotal) {
      if (AMode != wkRead || FHTTP.Response().StatusCode() / 100 != 2) return;
      FWatching = true;
      if (OnBodyBegin) OnBodyBegin(ATotal);
    };
    FHTTP.OnWork = [this](TObject*, TWorkMode AMode, int64_t ADone) {
      if (AMode == wkRead && FWatching && OnBodyProgress) OnBodyProgress(ADone);
    };
    FHTTP.OnWorkEnd = [this](TObject*, TWorkMode AMode) {
      if (AMode != wkRead || !FWatching) return;
      FWatching = false;
      if (OnBodyEnd) OnBodyEnd();
    };
  }
  void SetReadTimeout(int32_t AMilliseconds) override { FHTTP.SetReadTimeout(AMilliseconds); }
  void SetRange(int64_t AFrom, const std::string& AValidator) override {
    FHTTP.Request().RangeStart = AFrom;
    FHTTP.Request().IfRange = AFrom >= 0 ? AValidator : std::string();
  }
  TDocumentAnswer Answer() override {
    TIdHTTPResponse& response = FHTTP.Response();
    TDocumentAnswer answer;
    answer.StatusCode = response.StatusCode();
    answer.Length = response.ContentLengthKnown ? response.ContentLength() : -1;
    if (const auto range = ParseContentRange(response.HeaderLines.ValueOf("Content-Range"))) {
      answer.CompleteLength = range->CompleteLength;
    }
    answer.Validator = StrongValidator(response);
    answer.RetryAfter = response.HeaderLines.ValueOf("Retry-After");
    // Where the answer came from, after any redirects, with the credentials that go there.
    TIdURI from = FHTTP.CurrentURI();
    from.Fragment.clear();
    if (from.Host.find(':') != std::string::npos) from.Host = "[" + from.Host + "]";
    answer.URL = from.ComposeUri(IncludeUserInfo);
    return answer;
  }
  void SetFollowRedirects(int32_t AMaxHops) override {
    FHTTP.HandleRedirects = true;
    // The cycle counts requests, so the answer to request AMaxHops + 1 is the first
    // redirect too many.
    FHTTP.RedirectMaximum = AMaxHops + 1;
    FMaxHops = AMaxHops;
    FHTTP.OnRedirect = [this](TObject*, std::string& ADest, int32_t&, bool& AHandled, TIdHTTPMethod&) {
      AHandled = IsFollowedRedirect(FHTTP.Response().StatusCode());
      if (AHandled) BeginHop(ADest);
    };
  }
  std::string GetDocument(const std::string& AURL) override {
    TMemoryStream body;
    GetToStream(AURL, body);
    return body.ReleaseDataString();
  }
  // Every request goes through the proxy the environment names for its URL, also after a
  // redirect to another scheme or host; a redirect the cycle refuses fails with a reason
  // that says why, not only with the redirect's status line.
  void GetToStream(const std::string& AURL, TStream& AStream) override {
    FHops = 0;
    ProxyParamsFromEnvironment(FHTTP.ProxyParams(), AURL);
    TSuccessBodyOnly gate(AStream, FHTTP.Response());
    try {
      FHTTP.GetToStream(AURL, gate);
    } catch (const EIdHTTPProtocolException& failure) {
      if (!FHTTP.HandleRedirects || !IsFollowedRedirect(failure.ReplyErrorCode())) throw;
      EIdRedirectRefused::ThrowNew(std::string(failure.what()) +
                                   (FHops >= FMaxHops ? " (more than " + std::to_string(FMaxHops) + " redirects)"
                                                      : std::string(" (no http or https location to follow)")));
    }
  }

 private:
  static bool IsFollowedRedirect(int32_t ACode) {
    return ACode == 301 || ACode == 302 || ACode == 303 || ACode == 307 || ACode == 308;
  }

  // The cycle follows the redirect to ADest unless it cannot fetch the location, which it
  // checks after asking: only a location it takes is announced and routed.
  void BeginHop(const std::string& ADest) {
    if (!FollowableLocation(ADest)) return;
    ++FHops;
    const TIdURI target(ADest);
    TIdURI next = FHTTP.CurrentURI();
    MergeRequestTarget(next, target);
    next.Username = target.Username;
    next.Password = target.Password;
    next.Fragment.clear();
    if (next.Host.find(':') != std::string::npos) {
      next.Host = "[" + next.Host + "]";
    } else {
      next.Host = AsciiHostName(next.Host);
    }
    const std::string url = next.ComposeUri(IncludeUserInfo);
    // The location is the server's text: on a console it must not carry control bytes. Its
    // backslashes are shown as the server wrote them, as in a query.
    if (OnRedirect) OnRedirect(PercentEncodeTargetPart(UrlWithoutPassword(url), TIdTargetPart::Query));
    ProxyParamsFromEnvironment(FHTTP.ProxyParams(), url);
  }

  TIdHTTP FHTTP;
  bool FWatching = false;
  int32_t FMaxHops = 0;
  int32_t FHops = 0;
};

// The target as the download sees it. The file is made when the first body byte is
// stored (or at the end, for an empty body), so an answer that is not taken (a 404, a
// redirect) and a connection that never comes touch no file. The first failure to store
// is told at once through AOnStoreFailed, before it travels up through the HTTP client.
class TTargetSink : public TStream {
 public:
  TTargetSink(std::string ATarget, std::function<void()> AOnStoreFailed)
      : FTarget(std::move(ATarget)), FOnStoreFailed(std::move(AOnStoreFailed)) {}

  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    return Store([&] { return File().Write(ABuffer, ACount); });
  }
  void WriteRuns(const TByteRun* ARuns, size_t ACount) override {
    Store([&] {
      File().WriteRuns(ARuns, ACount);
      return 0;
    });
  }
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override {
    if (!FFile && AOffset == 0 && AOrigin != soEnd) return 0;
    return Store([&] { return File().Seek(AOffset, AOrigin); });
  }
  int64_t Size() override {
    return FFile ? Store([&] { return FFile->Size(); }) : 0;
  }
  void SetSize(int64_t ANewSize) override {
    Store([&] {
      if (FFile || ANewSize > 0) File().SetSize(ANewSize);
      return 0;
    });
  }
  // The body's length is known before its first byte: room for all of it is set aside now,
  // so a body that cannot fit fails before it is received rather than after.
  void Reserve(int64_t ATotal) {
    Store([&] {
      File().Reserve(ATotal);
      return 0;
    });
  }
  // The bytes stored so far are dropped: the body begins again. A target written as the
  // bytes arrive has passed them on already; that is a failure to store.
  void StartOver() {
    if (Size() == 0) return;
    Store([&] {
      if (!CanStartOver()) throw EWriteError(kCannotStartOver);
      FFile->SetSize(0);
      return 0;
    });
  }
  bool CanStartOver() const { return !FFile || FFile->Kind() != tfDirect; }
  // Storing has failed once: the bytes stored are no longer known.
  bool Failed() const { return FFailed; }
  // The whole body has arrived: the target becomes it.
  void Complete() {
    Store([&] {
      File().Commit();
      return 0;
    });
  }

 private:
  TTargetFileStream& File() {
    if (!FFile) FFile = std::make_unique<TTargetFileStream>(FTarget);
    return *FFile;
  }
  template <class AStep>
  int64_t Store(AStep AStepFn) {
    try {
      return AStepFn();
    } catch (...) {
      if (!FFailed && FOnStoreFailed) FOnStoreFailed();
      FFailed = true;
      throw;
    }
  }

  std::string FTarget;
  std::function<void()> FOnStoreFailed;
  std::unique_ptr<TTargetFileStream> FFile;
  bool FFailed = false;
};

void SleepSeconds(int ASeconds) { std::this_thread::sleep_for(std::chrono::seconds(ASeconds)); }

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void TDocumentClient::GetToStream(const std::string& AURL, TStream& AStream) {
  const std::string body = GetDocument(AURL);
  AStream.WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
}

std::string Cp850ToUtf8(std::string_view AText) {
  std::string out;
  out.reserve(AText.size() + 8);
  for (const char c : AText) {
    switch (static_cast<unsigned char>(c)) {
      case 0xE1: out += "\xC3\x9F"; break;  // ß
      case 0x81: out += "\xC3\xBC"; break;  // ü
      default: out += c;
    }
  }
  return out;
}

TTovlinEnvironment DefaultTovlinEnvironment() {
  TTovlinEnvironment env;
  // Every line ends with CR LF, on every system.
  env.WriteLine = [](const std::string& ALine) { ConsoleWrite(ALine + "\r\n"); };
  env.CreateClient = [] { return std::unique_ptr<TDocumentClient>(std::make_unique<THTTPDocumentClient>()); };
  // A terminal that shows UTF-8 would turn the single code page bytes into replacement
  // characters; files and pipes get the bytes unchanged.
  if (ConsoleIsUtf8Terminal()) env.ConsoleText = [](std::string_view AText) { return Cp850ToUtf8(AText); };
  // Progress and reasons are for a person at a terminal; a script reading standard error
  // gets nothing it did not get before.
  if (ConsoleErrorIsTerminal()) env.WriteTerminal = [](std::string_view AText) { ConsoleWriteError(AText); };
  env.Now = SteadySeconds;
  return env;
}

void WriteBanner(const TTovlinEnvironment& AEnv) {
  Say(AEnv, kBanner);
  Say(AEnv, "");
}

void WriteUsage(const TTovlinEnvironment& AEnv) {
  for (const char* line : kUsage) Say(AEnv, line);
}

void DownloadToFile(const std::string& ASource, const std::string& ATarget, const TTovlinOptions& AOptions,
                    const TTovlinEnvironment& AEnv) {
  const bool quiet = AOptions.Quiet;
  if (!quiet) WriteBanner(AEnv);
  std::string url = ASource;
  bool urlLineTooLong = false;
  if (!url.empty() && url[0] == '@') {
    url = ExpandFileName(url.substr(1));
    std::string firstLine;
    if (FileExists(url)) {
      const TUrlFileLine read = ReadFirstLine(url, firstLine);
      if (read == TUrlFileLine::Line) url = firstLine;
      urlLineTooLong = read == TUrlFileLine::TooLong;
    }
  }
  const std::string target = ExpandFileName(ATarget);
  // An https URL is fetched securely or not at all: prefixing it would ask a host named
  // "https" in plain text.
  const bool secure = LowerCaseAscii(url.substr(0, 8)) == kHttpsPrefix;
  if (!secure && LowerCaseAscii(url.substr(0, 7)) != kHttpPrefix) url = kHttpPrefix + url;
  // The host is shown as it goes on the wire: an international name as its A-labels, which
  // every console shows alike and which show a look-alike name for what it is. A name that
  // has no such form is the download's failure, told after the line with the URL as given.
  std::exception_ptr badHost;
  try {
    url = UrlWithAsciiHost(url);
  } catch (const EIdInvalidHostName&) {
    badHost = std::current_exception();
  }
  if (!quiet) Say(AEnv, kDownloadPrefix + UrlWithoutPassword(url));

  std::unique_ptr<TDocumentClient> client = AEnv.CreateClient();
  client->SetReadTimeout(AEnv.ReadTimeoutMs);
  if (AOptions.FollowRedirects) client->SetFollowRedirects(kTovlinMaxRedirects);
  const bool terminal = !quiet && AEnv.WriteTerminal;
  std::optional<TProgressLine> progress;
  if (terminal) progress.emplace(AEnv.WriteTerminal, AEnv.Now ? AEnv.Now : SteadySeconds);
  // A console line never shares its line with the progress line.
  auto say = [&](std::string_view AText) {
    if (progress) progress->End();
    Say(AEnv, AText);
  };
  auto failed = [&](const std::string& AReason) {
    if (quiet) return;
    say(kDownloadFailed);
    if (terminal) AEnv.WriteTerminal(AReason + "\n");
  };
  // The save line comes once the body is stored, or as soon as storing it fails, and the
  // error line follows every failure: the same lines, in the same order, as when the file
  // was written only after the whole body had arrived.
  bool saveShown = false;
  auto showSave = [&] {
    if (!saveShown && !quiet) say(kSavePrefix + target);
    saveShown = true;
  };
  TTargetSink sink(target, showSave);

  // What the temporary file holds: the bytes of one document, whose validator and length
  // its first answer gave. An attempt after a failure asks for the rest of that document
  // only when it has a validator; any answer but the rest starts the file over, so bytes of
  // two versions are never joined.
  std::string validator;
  int64_t documentLength = -1;
  int64_t resumedFrom = 0;  // where this attempt's body begins in the file
  std::string documentUrl;  // where the stored bytes came from, after any redirects
  bool answerTaken = false;
  auto takeAnswer = [&] {
    if (answerTaken) return;
    answerTaken = true;
    const TDocumentAnswer answer = client->Answer();
    if (resumedFrom > 0 && answer.StatusCode == 206) {
      // The client has checked that the part starts where the file ends.
      EIdHTTPRangeMismatch::ThrowWhen(
          documentLength >= 0 && answer.CompleteLength >= 0 && answer.CompleteLength != documentLength,
          kOtherDocumentLength);
      if (documentLength < 0) documentLength = answer.CompleteLength;
      return;
    }
    resumedFrom = 0;
    sink.StartOver();
    validator = answer.Validator;
    documentLength = answer.Length;
    documentUrl = answer.URL;
  };
  if (!quiet) client->OnRedirect = [&](const std::string& AURL) { say(kRedirectPrefix + AURL); };
  client->OnBodyBegin = [&](int64_t ATotal) {
    takeAnswer();
    if (progress) progress->Begin(ATotal > 0 ? resumedFrom + ATotal : 0, resumedFrom);
    if (ATotal > 0) sink.Reserve(resumedFrom + ATotal);
  };
  if (progress) {
    client->OnBodyProgress = [&](int64_t ADone) { progress->Update(resumedFrom + ADone); };
    client->OnBodyEnd = [&progress] { progress->End(); };
  }

  TRetryRun run;
  run.Retries = AOptions.Retries;
  run.Attempt = [&] {
    resumedFrom = validator.empty() ? 0 : sink.Size();
    client->SetRange(resumedFrom > 0 ? resumedFrom : -1, validator);
    answerTaken = false;
    // Once a body has begun, its document is asked for where it was found; before that, a
    // redirect may have been the failure's cause, so the way starts again at the beginning.
    client->GetToStream(sink.Size() > 0 && !documentUrl.empty() ? documentUrl : url, sink);
    takeAnswer();  // an answer without a body span (an empty one) counts too
    EIdBodyCutShort::ThrowWhen(resumedFrom > 0 && documentLength >= 0 && sink.Size() != documentLength,
                               kResumedLength);
    sink.Complete();
  };
  run.Judge = [&](const std::exception& AFailure) {
    TFailedAttempt verdict{!sink.Failed() && FailureMayPass(AFailure), FailureMessage(AFailure), {}};
    // Only an answer to this attempt says when to come back.
    if (dynamic_cast<const EIdHTTPProtocolException*>(&AFailure)) verdict.RetryAfter = client->Answer().RetryAfter;
    // A part that did not fit is no reason to trust the document it was meant to continue.
    if (dynamic_cast<const EIdHTTPRangeMismatch*>(&AFailure)) validator.clear();
    // Bytes passed on as they arrived cannot be taken back for a fresh start.
    if (validator.empty() && sink.Size() > 0 && !sink.CanStartOver()) verdict.MayPass = false;
    return verdict;
  };
  run.Announce = [&](const std::string& ALine) {
    if (!quiet) say(ALine);
  };
  run.Wait = AEnv.Sleep ? AEnv.Sleep : SleepSeconds;
  try {
    EIdException::ThrowWhen(urlLineTooLong, kUrlLineTooLong);
    if (badHost) std::rethrow_exception(badHost);
    run.Run();
    showSave();
  } catch (const std::exception& failure) {
    // Every failure of the download ends the same way on standard output, whatever its kind.
    failed(FailureReason(failure));
  } catch (...) {
    failed(kReasonPrefix + std::string(kUnknownFailure));
  }
}

TTovlinOptions ReadTovlinOptions(const std::vector<std::string>& AArgs) {
  TTovlinOptions options;
  for (const std::string& arg : AArgs) {
    const std::string option = UpperCaseAscii(arg);
    if (option == kQuietOption) options.Quiet = true;
    if (option == kRedirectOption) options.FollowRedirects = true;
    if (const std::optional<int> retries = ReadRetryOption(option)) options.Retries = *retries;
  }
  return options;
}

int RunTovlin(const std::vector<std::string>& AArgs, const TTovlinEnvironment& AEnv) {
  try {
    if (AArgs.size() >= 2) {
      DownloadToFile(AArgs[0], AArgs[1], ReadTovlinOptions({AArgs.begin() + 2, AArgs.end()}), AEnv);
    } else {
      WriteBanner(AEnv);
      WriteUsage(AEnv);
    }
    return 0;
  } catch (const std::exception& failure) {
    AEnv.WriteLine(FailureReport(failure));
  } catch (...) {
    AEnv.WriteLine(std::string("Abbruch: ") + kUnknownFailure);
  }
  return 1;
}

std::string FailureReport(const std::exception& AFailure) {
  return "Abbruch durch " + ClassNameOf(AFailure) + ": " + AFailure.what();
}

std::string FailureReason(const std::exception& AFailure) { return kReasonPrefix + FailureMessage(AFailure); }

std::string FailureMessage(const std::exception& AFailure) {
  // Socket errors carry their text on a second line ("Socket Error # 10061\r\nConnection
  // refused."): the reason is one line, so each line break becomes ": ".
  std::string reason;
  bool lineBreak = false;
  for (const char c : std::string_view(AFailure.what())) {
    if (c == '\r' || c == '\n') {
      lineBreak = true;
      continue;
    }
    if (lineBreak && !reason.empty()) reason += ": ";
    lineBreak = false;
    reason += c;
  }
  if (reason.empty()) reason = ClassNameOf(AFailure);
  return reason;
}

}  // namespace brondle
