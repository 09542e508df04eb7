#include "app/Tovlin.h"

#include <string_view>
#include <utility>

#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "http/IdHTTP.h"
#include "platform/Console.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/StringList.h"
#include "platform/Streams.h"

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
};
constexpr const char* kDownloadPrefix = "Download:  ";
constexpr const char* kSavePrefix = "Speichern: ";
constexpr const char* kDownloadFailed = "Fehler beim Download.";
constexpr const char* kHttpPrefix = "http://";
constexpr const char* kQuietOption = "/Q";
constexpr const char* kUrlLineTooLong = "The first line of the URL file is too long.";

std::string AsciiCase(std::string AText, bool AUpper) {
  for (char& c : AText) {
    if (AUpper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!AUpper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return AText;
}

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

class THTTPDocumentClient : public TDocumentClient {
 public:
  std::string GetDocument(const std::string& AURL) override { return FHTTP.GetDocument(AURL); }
  // The body stays in a stream whose growth never holds two copies of it, and goes to the
  // file from there: a 1 GiB body costs 1 GiB of memory, not up to twice that.
  std::string_view FetchDocument(const std::string& AURL) override {
    FBody.Clear();
    FHTTP.GetToStream(AURL, FBody);
    return FBody.View();
  }

 private:
  TIdHTTP FHTTP;
  TLargeMemoryStream FBody;
};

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
  // Every line ends with CR LF, on every system.
  env.WriteLine = [](const std::string& ALine) { ConsoleWrite(ALine + "\r\n"); };
  env.CreateClient = [] { return std::unique_ptr<TDocumentClient>(std::make_unique<THTTPDocumentClient>()); };
  // A terminal that shows UTF-8 would turn the single code page bytes into replacement
  // characters; files and pipes get the bytes unchanged.
  if (ConsoleIsUtf8Terminal()) env.ConsoleText = [](std::string_view AText) { return Cp850ToUtf8(AText); };
  return env;
}

void WriteBanner(const TTovlinEnvironment& AEnv) {
  Say(AEnv, kBanner);
  Say(AEnv, "");
}

void WriteUsage(const TTovlinEnvironment& AEnv) {
  for (const char* line : kUsage) Say(AEnv, line);
}

void DownloadToFile(const std::string& ASource, const std::string& ATarget, bool AQuiet,
                    const TTovlinEnvironment& AEnv) {
  if (!AQuiet) WriteBanner(AEnv);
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
  if (AsciiCase(url.substr(0, 7), false) != kHttpPrefix) url = kHttpPrefix + url;
  if (!AQuiet) Say(AEnv, kDownloadPrefix + url);

  std::unique_ptr<TDocumentClient> client = AEnv.CreateClient();
  try {
    EIdException::ThrowWhen(urlLineTooLong, kUrlLineTooLong);
    const std::string_view body = client->FetchDocument(url);
    if (!AQuiet) Say(AEnv, kSavePrefix + target);
    // One write of the whole body; a write that stores less (a full disk) raises.
    WriteFileBytes(target, body);
  } catch (...) {
    // Every failure of the download ends the same way, whatever its kind.
    if (!AQuiet) Say(AEnv, kDownloadFailed);
  }
}

int RunTovlin(const std::vector<std::string>& AArgs, const TTovlinEnvironment& AEnv) {
  try {
    if (AArgs.size() >= 3) {
      DownloadToFile(AArgs[0], AArgs[1], AsciiCase(AArgs[2], true) == kQuietOption, AEnv);
    } else if (AArgs.size() == 2) {
      DownloadToFile(AArgs[0], AArgs[1], false, AEnv);
    } else {
      WriteBanner(AEnv);
      WriteUsage(AEnv);
    }
    return 0;
  } catch (const std::exception& failure) {
    AEnv.WriteLine(FailureReport(failure));
  } catch (...) {
    AEnv.WriteLine("Abbruch: unbekannter Fehler");
  }
  return 1;
}

std::string FailureReport(const std::exception& AFailure) {
  return "Abbruch durch " + ClassNameOf(AFailure) + ": " + AFailure.what();
}

}  // namespace brondle
