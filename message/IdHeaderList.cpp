#include "message/IdHeaderList.h"

#include "core/IdGlobal.h"
#include "message/IdProtocolText.h"
#include "platform/AsciiText.h"

namespace brondle {

namespace {

constexpr char kFoldBreak[] = "\r\n ";
constexpr std::string_view kFoldBreakChars = "\t ,";
constexpr char kQuote = '"';
constexpr char kNoQuote = ' ';

bool IsContinuationLine(std::string_view ALine) {
  return !ALine.empty() && (ALine.front() == '\t' || ALine.front() == ' ');
}

}  // namespace

std::string_view TIdHeaderList::TrimmedSeparator() const { return TrimRightView(Separator, TIdTrimSet::Controls); }

size_t TIdHeaderList::NameLength(std::string_view ALine) const {
  // Names are matched on the upper-cased line, so the separator is too: done byte
  // by byte here to keep lookups free of copies.
  const std::string_view sep = TrimmedSeparator();
  if (sep.empty() || sep.size() > ALine.size()) return 0;
  for (size_t at = 0; at + sep.size() <= ALine.size(); ++at) {
    size_t k = 0;
    while (k < sep.size()) {
      const char c = PreserveNameCase ? ALine[at + k] : UpperAscii(ALine[at + k]);
      if (c != sep[k]) break;
      ++k;
    }
    if (k == sep.size()) return at;
  }
  return 0;
}

std::string TIdHeaderList::NameAt(int AIndex) const {
  const std::string& line = Strings(AIndex);
  std::string name = line.substr(0, NameLength(line));
  if (!PreserveNameCase) {
    for (char& c : name) c = UpperAscii(c);
  }
  return name;
}

std::string TIdHeaderList::ValueAt(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) return std::string();
  const std::string& line = Strings(AIndex);
  const size_t skip = NameLength(line) + 1;
  std::string value = skip < line.size() ? line.substr(skip) : std::string();
  if (UnfoldOnRead) {
    for (int next = AIndex + 1; next < Count() && IsContinuationLine(Strings(next)); ++next) {
      value = std::string(TrimView(value, TIdTrimSet::Controls)) + " " +
              std::string(TrimView(Strings(next), TIdTrimSet::Controls));
    }
  }
  return std::string(TrimView(value, TIdTrimSet::Controls));
}

int TIdHeaderList::FindName(std::string_view AName) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& line = Strings(i);
    if (SameTextAscii(std::string_view(line).substr(0, NameLength(line)), AName)) return i;
  }
  return -1;
}

void TIdHeaderList::SetValue(const std::string& AName, const std::string& AValue) {
  int index = FindName(AName);
  if (!AValue.empty()) {
    if (index < 0) index = Add(std::string());
    if (FoldOnWrite) {
      // Must precede the write: afterwards the new fold lines would look like old continuations
      // and be deleted with them.
      RemoveContinuationLines(index);
      WriteFoldedLine(AName + Separator + AValue, index);
    } else {
      SetStrings(index, AName + Separator + AValue);
    }
  } else if (index >= 0) {
    // Deleting the header first would leave its continuation lines to be read as part of the
    // header above.
    if (FoldOnWrite) RemoveContinuationLines(index);
    Delete(index);
  }
}

void TIdHeaderList::CollectValues(std::string_view AName, TStringList* ATarget) const {
  if (ATarget == nullptr) return;
  for (int i = 0; i < Count(); ++i) {
    const std::string& line = Strings(i);
    if (SameTextAscii(std::string_view(line).substr(0, NameLength(line)), AName)) {
      ATarget->Add(ValueAt(i));
    }
  }
}

void TIdHeaderList::RemoveContinuationLines(int AIndex) {
  while (AIndex + 1 < Count() && IsContinuationLine(Strings(AIndex + 1))) Delete(AIndex + 1);
}

void TIdHeaderList::WriteFoldedLine(const std::string& ALine, int AIndex) {
  const std::string wrappedText = WrapHeaderText(ALine, kFoldBreak, kFoldBreakChars, FoldWidth);
  std::string_view wrapped = wrappedText;
  std::vector<std::string> pieces;
  while (!wrapped.empty()) {
    // Only a fold (a line end with a blank after it) starts a new line. A line end inside the
    // value that is not followed by a blank stays in the line, where the request gate sees it:
    // cut there, it would make a header line of the value's own choosing.
    size_t cut = wrapped.find("\r\n");
    while (cut != std::string_view::npos && !IsContinuationLine(wrapped.substr(cut + 2))) {
      cut = wrapped.find("\r\n", cut + 2);
    }
    std::string piece(wrapped.substr(0, cut));
    wrapped = cut == std::string_view::npos ? std::string_view() : wrapped.substr(cut + 2);
    piece.resize(TrimRightView(piece, TIdTrimSet::Controls).size());
    pieces.push_back(std::move(piece));
  }
  if (pieces.empty()) pieces.emplace_back();
  SetStrings(AIndex, pieces.back());
  // Inserting at the same index from the last piece backwards restores the order: with a, b, c the
  // entry becomes c, then b and a go in above it.
  for (size_t k = pieces.size() - 1; k-- > 0;) Insert(AIndex, pieces[k]);
}

std::string WrapHeaderText(const std::string& ALine, const std::string& ABreakText, std::string_view ABreakChars,
                           int AMaxColumn) {
  // Positions are 1-based, as in the column arithmetic this follows.
  const size_t len = ALine.size();
  auto at = [&](size_t pos) { return ALine[pos - 1]; };
  auto isBreakChar = [&](char c) { return ABreakChars.find(c) != std::string_view::npos; };

  long long column = 1;
  size_t pos = 1;
  size_t linePos = 1;
  size_t breakPos = 0;
  char quote = kNoQuote;
  bool existingBreak = false;
  std::string result;
  result.reserve(len + len / 8);

  while (pos <= len) {
    const char c = at(pos);
    if (IsLeadByte(static_cast<uint8_t>(c))) {
      ++pos;
      ++column;
    } else if (!ABreakText.empty() && c == ABreakText.front()) {
      if (quote == kNoQuote) {
        existingBreak = SameTextAscii(std::string_view(ALine).substr(pos - 1, ABreakText.size()), ABreakText);
        if (existingBreak) {
          pos += ABreakText.size() - 1;
          breakPos = pos;
        }
      }
    } else if (isBreakChar(c)) {
      if (quote == kNoQuote) breakPos = pos;
    } else if (c == kQuote) {
      if (c == quote) {
        quote = kNoQuote;
      } else if (quote == kNoQuote) {
        quote = c;
      }
    }
    ++pos;
    ++column;
    if (quote != kNoQuote) continue;

    if (existingBreak || (column > AMaxColumn && breakPos > linePos)) {
      column = static_cast<long long>(pos) - static_cast<long long>(breakPos);
      result.append(ALine, linePos - 1, breakPos - linePos + 1);
      if (c != kQuote) {
        while (pos <= len && (isBreakChar(at(pos)) || at(pos) == '\r' || at(pos) == '\n')) ++pos;
      }
      if (!existingBreak && pos < len) result += ABreakText;
      ++breakPos;
      linePos = breakPos;
      existingBreak = false;
    }
  }
  if (linePos <= len) result.append(ALine, linePos - 1, std::string::npos);
  return result;
}

}  // namespace brondle
