// A directory as target: the name of the file comes from the answer, made safe, and never
// replaces anything that is already there.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/Files.h"
#include "app/Tovlin.h"
#include "support/LineEnd.h"
#include "support/ScriptedServer.h"
#include "support/TestFiles.h"

using namespace brondle;
using namespace brondle::test;

namespace {

const std::string kBody = "the document\n";

std::string Ok(const std::string& ALines) {
  return "HTTP/1.1 200 OK\r\n" + ALines + "Content-Length: " + std::to_string(kBody.size()) + "\r\n\r\n" + kBody;
}

struct Lines {
  std::string out;
  TTovlinEnvironment Env() {
    TTovlinEnvironment env = DefaultTovlinEnvironment();
    env.WriteLine = [this](const std::string& ALine) { out += ALine + "\r\n"; };
    env.ConsoleText = nullptr;
    env.WriteTerminal = [this](std::string_view AText) {
      if (AText.rfind("Grund: ", 0) == 0) out += std::string(AText.substr(0, AText.size() - kEol.size())) + "\r\n";
    };
    env.ReadTimeoutMs = kServerWaitMs;
    env.Sleep = [](int) {};
    return env;
  }
  // What follows the Download line.
  std::string AfterDownload() const { return out.substr(out.find("\r\n", out.find("Download:  ")) + 2); }
};

}  // namespace

TEST(TovlinDirectoryTarget, TakesTheNameFromTheAnswerAndMakesItSafe) {
  struct Case {
    const char* name;
    std::string path;    // the URL's path and query
    std::string lines;   // the answer's extra head lines
    bool slash;          // the target given with a separator at its end
    std::string stored;  // the file made in the directory
  };
  const Case cases[] = {
      {"the last path segment, decoded, without query", "/dl/report%20v2.pdf?x=1#f", "", false, "report v2.pdf"},
      {"a separator at the end", "/dl/a.bin", "", true, "a.bin"},
      {"no name in the path", "/", "", false, "index.html"},
      {"a path that climbs", "/dl/%2E%2E", "", true, "index.html"},
      {"Content-Disposition before the path", "/dl/a.bin", "Content-Disposition: attachment; filename=\"../../x\"\r\n",
       false, "_.._x"},
      {"filename* before filename", "/dl/a.bin",
       "Content-Disposition: attachment; filename=\"alt.txt\"; filename*=UTF-8'de'%C3%A4rger.txt\r\n", false,
       "\xC3\xA4rger.txt"},
      {"a hidden name", "/dl/a.bin", "Content-Disposition: attachment; filename=.bashrc\r\n", false, "bashrc"},
      {"a device name", "/dl/a.bin", "Content-Disposition: inline; filename=CON\r\n", false, "_CON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch("tovlin-dir-");
    ScriptedServer server;
    server.AddConnection(ConnScript().AwaitHead().Send(Ok(c.lines)).Close());
    Lines lines;
    const std::string dir = scratch.Path().string() + (c.slash ? "/" : "");
    EXPECT_EQ(RunTovlin({server.BaseUrl() + c.path, dir}, lines.Env()), 0);
    // The name is UTF-8; the system's file functions may take another code page.
    const std::filesystem::path storedName(
        std::u8string(reinterpret_cast<const char8_t*>(c.stored.data()), c.stored.size()));
    const auto stored = scratch.Path() / storedName;
    // The line shows the name as the system's file functions were given it.
    EXPECT_EQ(lines.AfterDownload(),
              "Speichern: " + JoinFileName(ExpandFileName(dir), FileNameFromUtf8(c.stored)) + "\r\n");
    EXPECT_EQ(ReadWholeFile(stored), kBody);
    EXPECT_EQ(DirectoryEntries(scratch.Path()), std::set<std::string>{storedName.string()});
  }
}

TEST(TovlinDirectoryTarget, AfterARedirectTheFinalPathNamesTheFile) {
  ScratchDir scratch("tovlin-dir-");
  ScriptedServer server;
  server.AddConnection(
      ConnScript().AwaitHead().Send("HTTP/1.1 302 Found\r\nLocation: /files/final.tar\r\nContent-Length: 0\r\n\r\n"));
  server.AddConnection(ConnScript().AwaitHead().Send(Ok("")).Close());
  server.SetDefaultScript(ConnScript().AwaitHead().Send(Ok("")).Close());
  Lines lines;
  EXPECT_EQ(RunTovlin({server.BaseUrl() + "/latest", scratch.Path().string(), "/r"}, lines.Env()), 0);
  EXPECT_EQ(ReadWholeFile(scratch.Path() / "final.tar"), kBody);
  EXPECT_EQ(DirectoryEntries(scratch.Path()), std::set<std::string>{"final.tar"});
}

TEST(TovlinDirectoryTarget, NeverReplacesWhatIsThereAlready) {
  struct Case {
    const char* name;
    bool link;  // the name is taken by a symbolic link that points nowhere
  };
  const std::vector<Case> cases = {
      {"a file", false},
#ifndef _WIN32
      {"a link to nowhere", true},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch("tovlin-dir-");
    const auto taken = scratch.Path() / "taken.txt";
    if (c.link) {
      std::filesystem::create_symlink(scratch.Path() / "elsewhere", taken);
    } else {
      WriteWholeFile(taken, "mine\n");
    }
    ScriptedServer server;
    server.AddConnection(
        ConnScript().AwaitHead().Send(Ok("Content-Disposition: attachment; filename=taken.txt\r\n")).Close());
    Lines lines;
    EXPECT_EQ(RunTovlin({server.BaseUrl() + "/dl/other", scratch.Path().string(), "/w"}, lines.Env()), 0);
    EXPECT_EQ(lines.AfterDownload(), "Fehler beim Download.\r\nGrund: \"" + taken.string() +
                                         "\" exists already: a name taken from the answer never replaces a file.\r\n");
    EXPECT_EQ(DirectoryEntries(scratch.Path()), std::set<std::string>{"taken.txt"});
    if (!c.link) {
      EXPECT_EQ(ReadWholeFile(taken), "mine\n");
    }
    EXPECT_EQ(server.ConnectionCount(), 1u);  // not tried again
  }
}

TEST(TovlinDirectoryTarget, TheNextRunGoesOnInTheFileTheFirstOneChose) {
  ScratchDir scratch("tovlin-dir-");
  const std::string doc = PatternBytes(3000, 4);
  const std::string dir = scratch.Path().string();
  ScriptedServer server;
  // The first run: the answer names the file and breaks off after 1000 bytes.
  server.AddConnection(ConnScript()
                           .AwaitHead()
                           .Send("HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Disposition: attachment; "
                                 "filename=\"report.pdf\"\r\nContent-Length: 3000\r\n\r\n" +
                                 doc.substr(0, 1000))
                           .Close());
  // The second: a part, with no name in it (the URL's path would give "get").
  server.AddConnection(
      ConnScript()
          .AwaitHead()
          .Send("HTTP/1.1 206 Partial Content\r\nETag: \"v1\"\r\nContent-Range: bytes 500-2999/3000\r\n"
                "Content-Length: 2500\r\n\r\n" +
                doc.substr(500))
          .Close());
  const std::string url = server.BaseUrl() + "/get?id=7";
  const std::string chosen = JoinFileName(ExpandFileName(dir), "report.pdf");
  Lines first;
  TTovlinEnvironment env = first.Env();
  // What a signal would show: once the name is chosen, the partial file of that name.
  std::string onSignal;
  env.ShowOnSignal = [&](const std::string& ALine) { onSignal = ALine; };
  EXPECT_EQ(RunTovlin({url, dir}, env), 0);
  const std::string kept = "Abgebrochener Download bleibt erhalten: " + chosen + ".tovlin-partial";
  EXPECT_NE(first.out.find(kept), std::string::npos) << first.out;
  EXPECT_EQ(onSignal.rfind(kept, 0), 0u) << onSignal;
  const std::string record = ReadWholeFile(scratch.Path() / "report.pdf.tovlin-record");
  EXPECT_EQ(record.rfind("tovlin partial download record 2\n", 0), 0u) << record;
  EXPECT_NE(record.find("\nname report.pdf\n"), std::string::npos) << record;

  // Downloads left in the same directory with more bytes stored are no match: one of another
  // URL, and a copy of this one's record under another file's name. They stay as they were.
  std::string moved = record;
  moved.replace(moved.find("stored 0 1000"), 13, "stored 0 2000");
  std::string decoy = moved;
  decoy.replace(decoy.find("name report.pdf"), 15, "name other.bin");
  decoy.replace(decoy.find(url), url.size(), server.BaseUrl() + "/other");
  for (const auto& [name, text] : {std::pair{"other.bin", decoy}, std::pair{"moved.pdf", moved}}) {
    WriteWholeFile(scratch.Path() / (name + std::string(".tovlin-record")), text);
    WriteWholeFile(scratch.Path() / (name + std::string(".tovlin-partial")), doc.substr(0, 2000));
  }

  Lines second;
  EXPECT_EQ(RunTovlin({url, dir}, second.Env()), 0);
  EXPECT_EQ(second.AfterDownload(), "Speichern: " + chosen + "\r\n");
  EXPECT_TRUE(ReadWholeFile(scratch.Path() / "report.pdf") == doc);
  EXPECT_EQ(DirectoryEntries(scratch.Path()),
            (std::set<std::string>{"report.pdf", "other.bin.tovlin-record", "other.bin.tovlin-partial",
                                   "moved.pdf.tovlin-record", "moved.pdf.tovlin-partial"}));
  EXPECT_EQ(ReadWholeFile(scratch.Path() / "other.bin.tovlin-record"), decoy);
  EXPECT_EQ(ReadWholeFile(scratch.Path() / "moved.pdf.tovlin-record"), moved);
  // It asked for the rest of what the first run stored, checking the tail before it.
  const std::string asked = server.Received(1);
  EXPECT_NE(asked.find("Range: bytes=500-\r\n"), std::string::npos) << asked;
  EXPECT_NE(asked.find("If-Range: \"v1\"\r\n"), std::string::npos) << asked;
}
