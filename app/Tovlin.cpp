#include "app/Tovlin.h"

#include <algorithm>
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
#include "app/DownloadRecord.h"
#include "app/HTTPDocumentClient.h"
#include "app/PartPlan.h"
#include "app/PartsRun.h"
#include "app/PartialFile.h"
#include "app/Progress.h"
#include "app/RetryPolicy.h"
#include "app/TargetSink.h"
#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "message/IdHostName.h"
#include "message/IdSafeFileName.h"
#include "message/IdURI.h"
#include "platform/AsciiText.h"
#include "platform/Errors.h"
#include "platform/Streams.h"
#include "platform/StringList.h"
#include "tls/IdTLSIOHandler.h"

namespace brondle {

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
    "   /w  bis zu 5 neue Versuche nach vor\201bergehenden Fehlern; ein",
    "       abgebrochener Download wird fortgesetzt (Wiederholen)",
    "   /w:N  wie /w, mit bis zu N neuen Versuchen (maximal 100)",
    "       Mit /w gelten 60 s ohne ein Byte als Fehler; ein Versuch, der",
    "       mindestens 1 MiB weiter kommt, verbraucht keinen der Versuche",
    "   /s:<Verfahren>=<Hex>  Pr\201fsumme der Datei (sha-256 oder sha-512);",
    "       die Zieldatei wird nur ersetzt, wenn sie stimmt",
    "   /p  bis zu 4 Verbindungen zugleich, wo der Server Teile liefert",
    "   /p:N  wie /p, mit bis zu N Verbindungen (2 bis 16)",
    "",
    "Ein abgebrochener Download bleibt als <Zieldatei>.tovlin-partial erhalten;",
    "derselbe Befehl setzt ihn fort.",
};
constexpr const char* kDownloadPrefix = "Download:  ";
constexpr const char* kSavePrefix = "Speichern: ";
constexpr const char* kCheckedPrefix = "Gepr\201ft:   ";
constexpr const char* kMalformedOption = "Ung\x81ltige Option: ";
constexpr const char* kDownloadFailed = "Fehler beim Download.";
constexpr const char* kReasonPrefix = "Grund: ";
constexpr const char* kUnknownFailure = "unbekannter Fehler";
constexpr const char* kHttpPrefix = "http://";
constexpr const char* kHttpsPrefix = "https://";
constexpr const char* kQuietOption = "/Q";
constexpr const char* kRedirectOption = "/R";
constexpr const char* kRedirectPrefix = "Weiterleitung: ";
constexpr const char* kUrlLineTooLong = "The first line of the URL file is too long.";
constexpr const char* kNameTaken = "\" exists already: a name taken from the answer never replaces a file.";
constexpr const char* kKeptPrefix = "Abgebrochener Download bleibt erhalten: ";
constexpr const char* kKeptSuffix = " (derselbe Befehl setzt ihn fort)";
// How many stored bytes a resume asks for again, to compare them before joining new ones.
constexpr int64_t kTailCheckBytes = 8 * 1024;
constexpr const char* kResumedLength = "The resumed document is not as long as its first answer said.";

std::string ConsoleOf(const TTovlinEnvironment& AEnv, std::string_view AText) {
  return AEnv.ConsoleText ? AEnv.ConsoleText(AText) : std::string(AText);
}

void Say(const TTovlinEnvironment& AEnv, std::string_view AText) { AEnv.WriteLine(ConsoleOf(AEnv, AText)); }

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

void SleepSeconds(int ASeconds) { std::this_thread::sleep_for(std::chrono::seconds(ASeconds)); }

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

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
  env.WriteLine = [](const std::string& ALine) { ConsoleWrite(ALine + kConsoleLineEnd); };
  env.CreateClient = MakeHTTPDocumentClient;
  // The line a signal leaves is a console line like any other.
  env.ShowOnSignal = [](const std::string& ALine) { TPartialFile::SetKeptNotice(ALine + kConsoleLineEnd); };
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

// A target directory already holds something of the name the answer gave.
BRONDLE_EXCEPTION_CLASS(EIdTargetNameTaken, EIdException);

namespace {

// The path of a URL, without its query and fragment: where the name of a document is read
// when the answer proposes none.
std::string_view UrlPathOf(std::string_view AURL) {
  const size_t scheme = AURL.find("://");
  const size_t authority = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t path = AURL.find('/', authority);
  if (path == std::string_view::npos) return {};
  const std::string_view rest = AURL.substr(path);
  return rest.substr(0, rest.find_first_of("?#"));
}

// One download: its console lines, its attempts, and the record of what the stored bytes
// are. Each attempt asks for what the record says is missing, and the answer that decides
// whether its body continues those bytes is taken where that body begins.
// Where a body goes past its entry: the target, or the parts run once the answer has shown
// that parts are safe (decided by the entry's hook, before the first byte goes on).
class TBodyRoute : public TStream {
 public:
  explicit TBodyRoute(TStream& ATo) : To(&ATo) {}
  int64_t Read(void* ABuffer, int64_t ACount) override { return To->Read(ABuffer, ACount); }
  int64_t Write(const void* ABuffer, int64_t ACount) override { return To->Write(ABuffer, ACount); }
  void WriteRuns(const TByteRun* ARuns, size_t ACount) override { To->WriteRuns(ARuns, ACount); }
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override { return To->Seek(AOffset, AOrigin); }
  int64_t Size() override { return To->Size(); }
  void SetSize(int64_t ANewSize) override { To->SetSize(ANewSize); }

  TStream* To;
};

class TDownload {
 public:
  TDownload(std::string AURL, std::string ATarget, const TTovlinOptions& AOptions, const TTovlinEnvironment& AEnv)
      : FEnv(AEnv),
        FURL(std::move(AURL)),
        FTarget(std::move(ATarget)),
        FIntoDirectory(DirectoryExists(FTarget) || EndsWithPathSeparator(FTarget)),
        FQuiet(AOptions.Quiet),
        FTerminal(!AOptions.Quiet && AEnv.WriteTerminal),
        FRetries(AOptions.Retries),
        FParts(AOptions.Parts),
        FSink(FTarget, [this] { ShowSave(); }),
        FDigests(AOptions.Checksum),
        FRoute(FSink),
        FEntry(FRoute),
        FDigesting(FEntry, FDigests) {
    FRecord.URL = FURL;
    FClient = AEnv.CreateClient();
    FClient->SetReadTimeout(FRetries > 0 ? std::min(AEnv.ReadTimeoutMs, AEnv.StallTimeoutMs) : AEnv.ReadTimeoutMs);
    if (!FQuiet && AEnv.ShowOnSignal) AEnv.ShowOnSignal(ConsoleOf(AEnv, KeptLine()));
    if (AOptions.FollowRedirects) FClient->SetFollowRedirects(kTovlinMaxRedirects);
    if (FTerminal) FProgress.emplace(AEnv.WriteTerminal, AEnv.Now ? AEnv.Now : SteadySeconds);
    if (!FQuiet) FClient->OnRedirect = [this](const std::string& ADest) { Tell(kRedirectPrefix + ADest); };
    FClient->OnBodyBegin = [this](int64_t ATotal) { BodyBegins(ATotal); };
    if (FProgress) {
      // While parts arrive, the run counts the bytes of every connection.
      FClient->OnBodyProgress = [this](int64_t ADone) {
        if (!FPartsRun) FProgress->Update(FResumedFrom + ADone);
      };
      FClient->OnBodyEnd = [this] {
        if (!FPartsRun) FProgress->End();
      };
    }
  }

  void Run() {
    if (FIntoDirectory) ResumeChosenName();
    if (const std::optional<TDownloadRecord> found = FSink.TakePartial()) {
      // The same command goes on where the last run stopped; a record of another URL, or one
      // that cannot be continued, leaves only the file to be used again from its start.
      if (SameDocumentURL(found->URL, FURL) && found->CanResume() && found->Length >= 0) {
        FRecord = *found;
        FRecord.URL = FURL;
        FRecord.SourceURL = WithPasswordOf(found->SourceURL, FURL);
        FSink.Continue(FRecord);
        FFurthest = FRecord.StoredFromStart();
        RehashStored();
      }
    }
    TRetryRun run;
    run.Retries = FRetries;
    run.Attempt = [this] { Attempt(); };
    run.Judge = [this](const std::exception& AFailure) { return Judge(AFailure); };
    run.Announce = [this](const std::string& ALine) {
      if (!FQuiet) Tell(ALine);
    };
    run.Wait = FEnv.Sleep ? FEnv.Sleep : SleepSeconds;
    run.Run();
    ShowSave();
    if (!FChecked.empty() && !FQuiet) Tell(kCheckedPrefix + FChecked);
  }

  void Failed(const std::exception* AFailure, const std::string& AReason) {
    // Bytes that hash to another document are no start for the next run.
    const bool kept = FSink.KeepPartial(dynamic_cast<const EIdDigestMismatch*>(AFailure) == nullptr);
    if (FQuiet) return;
    Tell(kDownloadFailed);
    if (kept) Tell(KeptLine());
    if (FTerminal) FEnv.WriteTerminal(AReason + kConsoleLineEnd);
  }

 private:
  std::string KeptLine() const { return kKeptPrefix + TPartialFile::PartialName(FTarget) + kKeptSuffix; }

  // A console line never shares its line with the progress line.
  void Tell(std::string_view AText) {
    if (FProgress) FProgress->End();
    Say(FEnv, AText);
  }

  // The save line comes once the body is stored, or as soon as storing it fails, and the
  // error line follows every failure: the same lines, in the same order, as when the file
  // was written only after the whole body had arrived.
  void ShowSave() {
    if (!FSaveShown && !FQuiet) Tell(kSavePrefix + FTarget);
    FSaveShown = true;
  }

  // A checksum covers the whole document: the bytes an earlier run stored are read back
  // and hashed before the rest arrives.
  void RehashStored() {
    if (!FDigests.Active()) return;
    FDigests.BeginAnswer({}, 0);
    constexpr int64_t kBlock = 1 << 20;
    for (int64_t at = 0, end = FRecord.StoredFromStart(); at < end; at += kBlock) {
      const std::string bytes = FSink.StoredBytes(at, std::min(kBlock, end - at));
      FDigests.Stored(at, bytes.data(), bytes.size());
    }
  }

  void Attempt() {
    FRecord.Stored = FSink.Stored();
    const int64_t stored = FRecord.CanResume() ? FRecord.StoredFromStart() : 0;
    // The last stored bytes in the partial file (up to kTailCheckBytes, never more than half
    // of them) are asked for again and compared with the answer's first bytes before a new
    // byte is joined to them: a cut or changed tail, or a server whose validator stayed when
    // its bytes changed, is caught here.
    const int64_t tail = FSink.InPartialFile() ? std::min(stored / 2, kTailCheckBytes) : 0;
    FResumedFrom = stored - tail;
    FAskedFrom = stored > 0 ? FResumedFrom : -1;
    FClient->SetRange(FAskedFrom, FRecord.Validator);
    // Parts of an earlier run left gaps: the first answer covers the first of them only.
    if (stored > 0 && PartsWantedOnResume())
      FClient->SetRangeLast(MissingRanges(FRecord.Stored, FRecord.Length).front().To - 1);
    FEntry.RepeatsTail(tail > 0 ? FSink.StoredBytes(FResumedFrom, tail) : std::string());
    FAnswerTaken = false;
    FEntry.ExpectBody([this] { TakeAnswer(); });
    FRoute.To = &FSink;
    // Once a body has begun, its document is asked for where it was found; before that, a
    // redirect may have been the failure's cause, so the way starts again at the beginning.
    const std::string from = stored > 0 && !FRecord.SourceURL.empty() ? FRecord.SourceURL : FURL;
    std::exception_ptr frontFailure;
    try {
      FClient->GetToStream(from, FDigesting);
    } catch (...) {
      if (!FPartsRun) throw;
      frontFailure = std::current_exception();
    }
    if (FPartsRun) {
      // Parts began while the answer arrived: it has been one connection's part since.
      EndParts(frontFailure);
      return;
    }
    TakeAnswer();  // an answer without a body counts too
    FDigests.EndAnswer();
    EIdBodyCutShort::ThrowWhen(FAskedFrom >= 0 && FRecord.Length >= 0 && FSink.Size() != FRecord.Length,
                               kResumedLength);
    // A document that does not hash to what it should never replaces the target; its
    // temporary file goes with the sink.
    FChecked = FDigests.Verify(StoredReadBack(), FSink.Size());
    RefuseTakenName();
    FSink.Complete();
  }

  TDigestCheck::TReadBack StoredReadBack() {
    if (!FSink.InPartialFile()) return {};
    return [this](int64_t AFrom, int64_t ACount) { return FSink.StoredBytes(AFrom, ACount); };
  }

  void BodyBegins(int64_t ATotal) {
    TakeAnswer();
    // Parts have begun the progress line and set aside the room themselves; other threads
    // write the file now.
    if (FPartsRun) return;
    if (FProgress) FProgress->Begin(ATotal > 0 ? FResumedFrom + ATotal : 0, FResumedFrom);
    if (ATotal > 0) FSink.Reserve(FResumedFrom + ATotal);
  }

  void TakeAnswer() {
    if (FAnswerTaken) return;
    FAnswerTaken = true;
    const TDocumentAnswer answer = FClient->Answer();
    const TAnswerDecision decision = DecideAnswer(FRecord, FAskedFrom, answer);
    switch (decision.Action) {
      case TAnswerAction::Append:
        if (FRecord.Length < 0) FRecord.Length = answer.CompleteLength;
        FDigests.BeginAnswer(answer.Digests, FResumedFrom);
        if (PartsWantedOnResume()) BeginParts(FRecord.StoredFromStart());
        return;
      case TAnswerAction::Fail: EIdHTTPRangeMismatch::ThrowNew(decision.Reason);
      case TAnswerAction::StartOver:
        ChooseName(answer);
        FResumedFrom = 0;
        FRecord.BeginDocument(answer);
        FEntry.RepeatsTail(std::string());
        FSink.BeginDocument(FRecord);
        FDigests.BeginAnswer(answer.Digests, 0);
        if (PartsWanted(answer)) BeginParts(0);
        return;
    }
  }

  // A fresh document comes in parts when /p asks for them and its first answer allows them.
  bool PartsWanted(const TDocumentAnswer& AAnswer) {
    return FParts > 1 && AAnswer.StatusCode == 200 &&
           PartsAllowed(AAnswer.Length, AAnswer.Validator, AAnswer.AcceptsByteRanges) && PartsPossible();
  }
  // A resumed one (its 206 has shown that ranges are served) does when /p asks, or when an
  // earlier run's parts left it with more than one gap: only what is missing is asked for,
  // on one connection or on several.
  bool PartsWantedOnResume() {
    if (FRecord.Length <= 0 || FRecord.Validator.empty() || !PartsPossible()) return false;
    return FParts > 1 || MissingRanges(FRecord.Stored, FRecord.Length).size() > 1;
  }
  bool PartsPossible() {
    // A document checked against a digest is read back once it is whole: it must be in the
    // partial file.
    return FSink.CanWriteParts() && (!FDigests.Active() || FSink.InPartialFile());
  }

  // The document may come in parts: the file takes its length, the other connections start,
  // and the bytes of the answer now arriving go to the front part, from AFront on.
  void BeginParts(int64_t AFront) {
    const std::vector<TByteRange> missing = MissingRanges(FRecord.Stored, FRecord.Length);
    FSink.ExtendForParts(FRecord.Length);
    TPartsSettings settings;
    settings.URL = FRecord.SourceURL;
    settings.Validator = FRecord.Validator;
    settings.Length = FRecord.Length;
    settings.Connections = std::max(FParts, 1);
    settings.Retries = FRetries;
    settings.ReadTimeoutMs = FRetries > 0 ? std::min(FEnv.ReadTimeoutMs, FEnv.StallTimeoutMs) : FEnv.ReadTimeoutMs;
    // The further connections resume the secure session of this one rather than each
    // making a full handshake.
    auto tlsShare = std::make_shared<TIdTLSSessionShare>();
    FClient->ShareTLSSessions(tlsShare);
    settings.CreateClient = [create = FEnv.CreateClient, tlsShare] {
      std::unique_ptr<TDocumentClient> client = create();
      client->ShareTLSSessions(tlsShare);
      return client;
    };
    settings.WriteAt = [this](int64_t AOffset, const void* ABytes, int64_t ACount) {
      FSink.WriteAt(AOffset, ABytes, ACount);
    };
    settings.Record = [this](const std::vector<TByteRange>& AStored) { FSink.RecordParts(AStored); };
    settings.Announce = [this](const std::string& ALine) {
      if (!FQuiet) Tell(ALine);
    };
    settings.Wait = FEnv.Sleep ? FEnv.Sleep : SleepSeconds;
    if (FProgress) settings.Progress = [this](int64_t AStored) { FProgress->Update(AStored); };
    FPartsRun = std::make_unique<TPartsRun>(std::move(settings), missing);
    FDigests.OutOfOrder();
    if (FProgress) {
      int64_t stored = FRecord.Length;
      for (const TByteRange& gap : missing) stored -= gap.To - gap.From;
      FProgress->Begin(FRecord.Length, stored);
    }
    FPartsRun->Start(AFront);
    FRoute.To = &FPartsRun->Front();
  }

  // The first connection's answer has ended: it takes further parts until none is left, and
  // the download ends with the last connection. Parts that do not fit the document leave
  // one connection to fetch it again from its first byte, never joined to what came before.
  void EndParts(std::exception_ptr AFrontFailure) {
    const bool frontWhole = !AFrontFailure;
    TPartsOutcome outcome = TPartsOutcome::Complete;
    try {
      outcome = FPartsRun->Finish(*FClient, std::move(AFrontFailure));
    } catch (...) {
      FPartsFailed = true;
      if (FPartsRun->StoreFailed()) FSink.NoteStoreFailed();
      FPartsRun.reset();
      if (FProgress) FProgress->End();
      throw;
    }
    FPartsRun.reset();
    if (FProgress) FProgress->End();
    FClient->SetKeepConnection(false);
    // The first answer was read whole as one connection's part: its own Content-Digest
    // (a resumed 206's) holds for the bytes it brought.
    if (frontWhole && outcome == TPartsOutcome::Complete) FDigests.EndAnswer();
    if (outcome == TPartsOutcome::StartOver) {
      // One connection for the rest of the run, from the document's first byte.
      FParts = 0;
      FRecord.Validator.clear();
      FRecord.Stored.clear();
      Attempt();
      return;
    }
    // The parts were written at their offsets by several connections: the assembled file is
    // hashed once, before it replaces the target.
    FChecked = FDigests.Verify(StoredReadBack(), FRecord.Length);
    RefuseTakenName();
    FSink.Complete();
  }

  // A directory as target: the first answer that is taken names the file in it, and that
  // name stays for the rest of the run.
  void ChooseName(const TDocumentAnswer& AAnswer) {
    if (!FIntoDirectory || FNameChosen) return;
    TakeName(FileNameFromUtf8(FileNameFromAnswer(AAnswer.ContentDisposition, UrlPathOf(AAnswer.URL))));
  }
  // The directory alone does not say where an earlier run of the same URL stored its bytes:
  // its record, kept beside them, names the file it chose, and this run goes on there.
  void ResumeChosenName() {
    const std::string name = TPartialFile::ChosenIn(FTarget, FURL);
    if (!name.empty()) TakeName(name);
  }
  void TakeName(const std::string& AName) {
    FNameChosen = true;
    FRecord.Name = AName;
    FTarget = JoinFileName(FTarget, AName);
    FSink.SetTarget(FTarget);
    // A signal from now on keeps the partial file of the chosen name.
    if (!FQuiet && FEnv.ShowOnSignal) FEnv.ShowOnSignal(ConsoleOf(FEnv, KeptLine()));
    RefuseTakenName();
  }
  // Checked again just before the file is put in place: a file made there meanwhile is not
  // replaced either.
  void RefuseTakenName() {
    if (FNameChosen && NameTaken(FTarget)) EIdTargetNameTaken::ThrowNew("\"" + FTarget + kNameTaken);
  }

  TFailedAttempt Judge(const std::exception& AFailure) {
    TFailedAttempt verdict{!FSink.Failed() && FailureMayPass(AFailure), FailureMessage(AFailure), {}};
    // Each part had its own attempts: the last connection has used them up.
    if (FPartsFailed) verdict.MayPass = false;
    const auto* answer = dynamic_cast<const EIdHTTPProtocolException*>(&AFailure);
    // Only an answer to this attempt says when to come back.
    if (answer) verdict.RetryAfter = FClient->Answer().RetryAfter;
    // A part that did not fit, a tail that differs, or a range the document no longer has
    // (416: it got shorter) is no reason to trust the stored bytes: they are dropped and
    // the document is asked for whole.
    if (dynamic_cast<const EIdHTTPRangeMismatch*>(&AFailure) ||
        (answer && FAskedFrom >= 0 && answer->ReplyErrorCode() == 416)) {
      FRecord.Validator.clear();
      verdict.StartOverAtOnce = !FSink.Failed();
    }
    // Bytes passed on as they arrived cannot be taken back for a fresh start.
    if (FRecord.Validator.empty() && FSink.Size() > 0 && !FSink.CanStartOver()) verdict.MayPass = false;
    if (verdict.MayPass && !FSink.Failed()) {
      // Progress: the stored end moved well past where any attempt had left it, and the next
      // attempt goes on from there.
      FRecord.Stored = FSink.Stored();
      const int64_t end = FRecord.StoredFromStart();
      verdict.Progressed = FRecord.CanResume() && end >= FFurthest + kTovlinLeastProgressBytes;
      FFurthest = std::max(FFurthest, end);
    }
    return verdict;
  }

  const TTovlinEnvironment& FEnv;
  const std::string FURL;
  std::string FTarget;  // a directory until the answer names the file, when FIntoDirectory
  const bool FIntoDirectory;
  bool FNameChosen = false;
  const bool FQuiet;
  const bool FTerminal;
  const int FRetries;
  int FParts;  // connections wanted; 0 or 1: one
  std::unique_ptr<TPartsRun> FPartsRun;
  bool FPartsFailed = false;
  std::unique_ptr<TDocumentClient> FClient;
  std::optional<TProgressLine> FProgress;
  TTargetSink FSink;
  TDownloadRecord FRecord;
  // Every stored byte is hashed where a value is known to check it against.
  TDigestCheck FDigests;
  TBodyRoute FRoute;
  TBodyEntry FEntry;
  TDigestingStream FDigesting;
  std::string FChecked;      // what was checked, once the document matched
  int64_t FAskedFrom = -1;   // where this attempt's range starts; -1: the whole document
  int64_t FResumedFrom = 0;  // where this attempt's body begins in the document
  int64_t FFurthest = 0;     // the furthest stored end of any attempt so far
  bool FAnswerTaken = false;
  bool FSaveShown = false;
};

}  // namespace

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

  TDownload download(url, target, AOptions, AEnv);
  try {
    EIdException::ThrowWhen(urlLineTooLong, kUrlLineTooLong);
    if (badHost) std::rethrow_exception(badHost);
    download.Run();
  } catch (const std::exception& failure) {
    // Every failure of the download ends the same way on standard output, whatever its kind.
    download.Failed(&failure, FailureReason(failure));
  } catch (...) {
    download.Failed(nullptr, kReasonPrefix + std::string(kUnknownFailure));
  }
}

bool TakeTovlinOption(const std::string& AArg, TTovlinOptions& AOptions) {
  const std::string option = UpperCaseAscii(AArg);
  if (option == kQuietOption) {
    AOptions.Quiet = true;
    return true;
  }
  if (option == kRedirectOption) {
    AOptions.FollowRedirects = true;
    return true;
  }
  if (const std::optional<int> retries = ReadRetryOption(option)) {
    AOptions.Retries = *retries;
    return true;
  }
  if (const std::optional<int> parts = ReadPartsOption(option)) {
    AOptions.Parts = *parts;
    return true;
  }
  TChecksumOption checksum;
  switch (ReadChecksumOption(AArg, checksum)) {
    case TChecksumOptionRead::Read: AOptions.Checksum = checksum; return true;
    case TChecksumOptionRead::Malformed:
      // Still an option: one the user meant and wrote wrong.
      if (AOptions.Malformed.empty()) AOptions.Malformed = AArg;
      return true;
    case TChecksumOptionRead::Other: break;
  }
  return false;
}

bool IsTovlinOption(const std::string& AArg) {
  TTovlinOptions scratch;
  return TakeTovlinOption(AArg, scratch);
}

TTovlinOptions ReadTovlinOptions(const std::vector<std::string>& AArgs) {
  TTovlinOptions options;
  for (const std::string& arg : AArgs) TakeTovlinOption(arg, options);
  return options;
}

int RunTovlin(const std::vector<std::string>& AArgs, const TTovlinEnvironment& AEnv) {
  try {
    // A target that reads as an option is the target forgotten ("tovlin URL /q"), not a file
    // named "/q" at the root of the drive.
    const bool targetGiven = AArgs.size() >= 2 && !IsTovlinOption(AArgs[1]);
    const TTovlinOptions options = targetGiven ? ReadTovlinOptions({AArgs.begin() + 2, AArgs.end()}) : TTovlinOptions();
    if (!options.Malformed.empty()) {
      // A checksum that cannot be read checks nothing: nothing is fetched without it.
      if (!options.Quiet) {
        WriteBanner(AEnv);
        Say(AEnv, kMalformedOption + options.Malformed);
        Say(AEnv, "");
        WriteUsage(AEnv);
      }
    } else if (targetGiven) {
      DownloadToFile(AArgs[0], AArgs[1], options, AEnv);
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

}  // namespace brondle
