/*
 * Tracks which byte ranges of a download are stored, turns that account into text and back, and
 * judges whether an answer continues it. AddStored keeps the ranges sorted and apart, and
 * ReadRecordText rejects text that breaks this order, so both rest on one invariant. On resuming,
 * SameDocumentURL matches the record to the given URL, WithPasswordOf restores the password
 * RecordText left out, and DecideAnswer picks appending, starting over or failing. No function
 * here touches a file or the network itself.
 */
#include "app/DownloadRecord.h"

#include <algorithm>
#include <optional>

#include "message/IdURI.h"
#include "platform/AsciiText.h"
#include "platform/IntegerText.h"

namespace brondle {

namespace {

constexpr const char* kOtherDocumentLength = "The partial answer belongs to a document of another length.";
constexpr const char* kOtherValidator = "The partial answer belongs to another version of the document.";

constexpr std::string_view kRecordMark = "tovlin partial download record ";
constexpr std::string_view kRecordVersion = "1";
constexpr std::string_view kNamedRecordVersion = "2";  // with the name the answer chose

bool HasControlByte(std::string_view AText) {
  // The cast matters where char is signed: a UTF-8 byte of 0x80 or above would be negative and
  // pass for a control byte.
  return std::any_of(AText.begin(), AText.end(),
                     [](char C) { return static_cast<unsigned char>(C) < 0x20 || C == 0x7F; });
}

// The next line of AText from AAt on, without its LF; empty when no LF ends it.
std::optional<std::string_view> NextLine(std::string_view AText, size_t& AAt) {
  const size_t end = AText.find('\n', AAt);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view line = AText.substr(AAt, end - AAt);
  AAt = end + 1;
  return line;
}

// The value of a line "<AName> <value>".
std::optional<std::string_view> Field(std::optional<std::string_view> ALine, std::string_view AName) {
  // A value may be empty, but its blank must be there: "validator " gives an empty value,
  // "validator" gives none.
  if (!ALine || ALine->size() <= AName.size() || ALine->substr(0, AName.size()) != AName ||
      (*ALine)[AName.size()] != ' ') {
    return std::nullopt;
  }
  const std::string_view value = ALine->substr(AName.size() + 1);
  if (HasControlByte(value)) return std::nullopt;
  return value;
}

// Digits, or "-1" for a count not known.
std::optional<int64_t> Count(std::optional<std::string_view> AText, int64_t AMin) {
  if (!AText) return std::nullopt;
  // Only the sign of AMin counts: a negative one admits "-1", as for the length, while range
  // bounds pass 0 and take digits alone.
  if (AMin < 0 && *AText == "-1") return -1;
  return ParseDecimal(*AText, TIdSignRule::DigitsOnly, 0);
}

}  // namespace

int64_t TDownloadRecord::StoredFromStart() const {
  // Stored is in order, so only its first range can begin at 0; with [5, 9) in front the result is
  // 0.
  return !Stored.empty() && Stored.front().From == 0 ? Stored.front().To : 0;
}

int64_t TDownloadRecord::StoredBytes() const {
  int64_t total = 0;
  for (const TByteRange& range : Stored) total += range.To - range.From;
  return total;
}

void TDownloadRecord::AddStored(int64_t AFrom, int64_t ATo) {
  // An empty or reversed range is dropped, so no stored range is ever empty through this path.
  if (ATo <= AFrom) return;
  TByteRange joined{AFrom, ATo};
  std::vector<TByteRange> kept;
  kept.reserve(Stored.size() + 1);
  for (const TByteRange& range : Stored) {
    // Strict comparisons make ranges that merely touch join. Adding [10, 20) to [0, 10), [20, 30),
    // [40, 50) grows joined to [0, 20), then [0, 30), and keeps [40, 50). One pass is enough
    // because the old ranges are apart: growing joined cannot make it reach one already kept.
    if (range.To < joined.From || range.From > joined.To) {
      kept.push_back(range);
    } else {
      joined.From = std::min(joined.From, range.From);
      joined.To = std::max(joined.To, range.To);
    }
  }
  kept.insert(std::upper_bound(kept.begin(), kept.end(), joined,
                               [](const TByteRange& A, const TByteRange& B) { return A.From < B.From; }),
              joined);
  Stored = std::move(kept);
}

void TDownloadRecord::BeginDocument(const TDocumentAnswer& AAnswer) {
  // URL and Name stay as they are: they describe the request and the target, not the document now
  // arriving.
  SourceURL = AAnswer.URL;
  Validator = AAnswer.Validator;
  Length = AAnswer.Length;
  Stored.clear();
}

std::string RecordText(const TDownloadRecord& ARecord) {
  const bool named = !ARecord.Name.empty();
  std::string text = std::string(kRecordMark) + std::string(named ? kNamedRecordVersion : kRecordVersion) + "\n";
  // A password never goes to the disk: the run that reads the record puts back the one of
  // the URL it was given (WithPasswordOf).
  text += "url " + UrlWithoutPassword(ARecord.URL) + "\n";
  text += "source " + UrlWithoutPassword(ARecord.SourceURL) + "\n";
  text += "validator " + ARecord.Validator + "\n";
  // An unknown length is written as "-1", the one negative text Count takes back.
  text += "length " + std::to_string(ARecord.Length) + "\n";
  if (named) text += "name " + ARecord.Name + "\n";
  for (const TByteRange& range : ARecord.Stored) {
    text += "stored " + std::to_string(range.From) + " " + std::to_string(range.To) + "\n";
  }
  return text + "end\n";
}

TRecordRead ReadRecordText(std::string_view AText, TDownloadRecord& ARecord) {
  size_t at = 0;
  const std::optional<std::string_view> first = NextLine(AText, at);
  // Without a complete first line nothing proves whose text this is, so a record cut inside that
  // line counts as NotOurs, not Unreadable.
  if (!first || first->substr(0, kRecordMark.size()) != kRecordMark) return TRecordRead::NotOurs;
  const std::string_view version = first->substr(kRecordMark.size());
  if (version != kRecordVersion && version != kNamedRecordVersion) return TRecordRead::Unreadable;
  TDownloadRecord record;
  // Each NextLine call moves at one line on, so these statements must keep the order in which
  // RecordText writes the fields.
  const std::optional<std::string_view> url = Field(NextLine(AText, at), "url");
  const std::optional<std::string_view> source = Field(NextLine(AText, at), "source");
  const std::optional<std::string_view> validator = Field(NextLine(AText, at), "validator");
  const std::optional<int64_t> length = Count(Field(NextLine(AText, at), "length"), -1);
  if (!url || !source || !validator || !length) return TRecordRead::Unreadable;
  record.URL = *url;
  record.SourceURL = *source;
  record.Validator = *validator;
  record.Length = *length;
  if (version == kNamedRecordVersion) {
    // A bare file name: the record sits in the directory it names the file in.
    const std::optional<std::string_view> name = Field(NextLine(AText, at), "name");
    if (!name || name->empty() || name->find_first_of("/\\") != std::string_view::npos || *name == "." ||
        *name == "..") {
      return TRecordRead::Unreadable;
    }
    record.Name = *name;
  }
  for (;;) {
    const std::optional<std::string_view> line = NextLine(AText, at);
    if (!line) return TRecordRead::Unreadable;
    if (*line == "end") break;
    const std::optional<std::string_view> range = Field(line, "stored");
    if (!range) return TRecordRead::Unreadable;
    const size_t blank = range->find(' ');
    if (blank == std::string_view::npos) return TRecordRead::Unreadable;
    const std::optional<int64_t> from = Count(range->substr(0, blank), 0);
    const std::optional<int64_t> to = Count(range->substr(blank + 1), 0);
    // Ranges come in order and apart, and inside the document: anything else was not
    // written by this code.
    const int64_t lastEnd = record.Stored.empty() ? -1 : record.Stored.back().To;
    // Requiring from beyond lastEnd also refuses touching ranges, which AddStored would have
    // joined: after [0, 100) a range from 100 fails and one from 101 passes. The -1 for an empty
    // list lets the first range start at 0.
    if (!from || !to || *to <= *from || *from <= lastEnd || (record.Length >= 0 && *to > record.Length)) {
      return TRecordRead::Unreadable;
    }
    record.Stored.push_back({*from, *to});
  }
  // Text after "end" makes the record unsound, just as a missing "end" does.
  if (at != AText.size()) return TRecordRead::Unreadable;
  // The caller's record changes only here, so a failed read leaves it as it was.
  ARecord = std::move(record);
  return TRecordRead::Read;
}

TAnswerDecision DecideAnswer(const TDownloadRecord& ARecord, int64_t AAskedFrom, const TDocumentAnswer& AAnswer) {
  // A whole document was asked for, or the answer is not a partial one, so its body cannot be
  // joined to the stored bytes.
  if (AAskedFrom < 0 || AAnswer.StatusCode != 206) return {TAnswerAction::StartOver, {}};
  // Lengths contradict each other only when both are known: 1000 recorded against 1200 answered
  // fails, while -1 on either side passes.
  if (ARecord.Length >= 0 && AAnswer.CompleteLength >= 0 && AAnswer.CompleteLength != ARecord.Length) {
    return {TAnswerAction::Fail, kOtherDocumentLength};
  }
  // A server that sends a part although If-Range named another version is not believed.
  if (!AAnswer.Validator.empty() && !ARecord.Validator.empty() && AAnswer.Validator != ARecord.Validator) {
    return {TAnswerAction::Fail, kOtherValidator};
  }
  // An answer that names no validator still gets here, since only two differing ones count as a
  // conflict.
  return {TAnswerAction::Append, {}};
}

namespace {

std::string PortOrDefault(const TIdURI& AURI) {
  if (!AURI.Port.empty()) return AURI.Port;
  return LowerCaseAscii(AURI.Protocol) == "https" ? "443" : "80";
}

}  // namespace

bool SameDocumentURL(const std::string& ARecorded, const std::string& AGiven) {
  // Both sides lose their password first, so a changed password still finds the earlier download.
  return UrlWithoutPassword(ARecorded) == UrlWithoutPassword(AGiven);
}

std::string WithPasswordOf(const std::string& AStored, const std::string& AGiven) {
  const TIdURI given(AGiven);
  if (given.Password.empty()) return AStored;
  // In the plain case, with no redirect in between, the given URL is returned exactly as it was
  // typed.
  if (AStored == UrlWithoutPassword(AGiven)) return AGiven;
  TIdURI stored(AStored);
  // Only where the given URL's user is asked again: the password goes nowhere else.
  if (!stored.Password.empty() || stored.Username != given.Username ||
      LowerCaseAscii(stored.Protocol) != LowerCaseAscii(given.Protocol) ||
      LowerCaseAscii(stored.Host) != LowerCaseAscii(given.Host) || PortOrDefault(stored) != PortOrDefault(given)) {
    return AStored;
  }
  stored.Password = given.Password;
  return stored.ComposeUri(IncludeUserInfo | IncludeFragment);
}

}  // namespace brondle
