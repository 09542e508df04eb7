/*
 * Keeps each line and its attached object pointer together in one vector, so a line is known only
 * by its position, and inserting or deleting shifts the indexes after it. The calls that take no
 * object go through the object variants with a null pointer. The name=value calls work on the same
 * lines: a linear search finds the index, then the indexed calls read, replace or delete that
 * line. Whole-list calls turn the lines into text and back, or copy items from another list.
 */
#include "platform/StringList.h"

#include "platform/Errors.h"

namespace brondle {

void TStringList::CheckIndex(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) {
    throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
  }
}

int TStringList::Add(std::string AString) { return AddObject(std::move(AString), nullptr); }

int TStringList::AddObject(std::string AString, TObject* AObject) {
  FItems.push_back(TItem{std::move(AString), AObject});
  return Count() - 1;
}

void TStringList::Insert(int AIndex, std::string AString) { InsertObject(AIndex, std::move(AString), nullptr); }

void TStringList::InsertObject(int AIndex, std::string AString, TObject* AObject) {
  // CheckIndex would refuse Count, yet inserting there is a valid append, so the bounds are tested
  // separately: with 3 lines, index 3 appends and 4 throws.
  if (AIndex < 0 || AIndex > Count()) {
    throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
  }
  FItems.insert(FItems.begin() + AIndex, TItem{std::move(AString), AObject});
}

void TStringList::Delete(int AIndex) {
  CheckIndex(AIndex);
  FItems.erase(FItems.begin() + AIndex);
}

const std::string& TStringList::Strings(int AIndex) const {
  CheckIndex(AIndex);
  return FItems[static_cast<size_t>(AIndex)].Text;
}

void TStringList::SetStrings(int AIndex, std::string AString) {
  CheckIndex(AIndex);
  FItems[static_cast<size_t>(AIndex)].Text = std::move(AString);
}

TObject* TStringList::Objects(int AIndex) const {
  CheckIndex(AIndex);
  return FItems[static_cast<size_t>(AIndex)].Object;
}

void TStringList::SetObjects(int AIndex, TObject* AObject) {
  CheckIndex(AIndex);
  FItems[static_cast<size_t>(AIndex)].Object = AObject;
}

int TStringList::IndexOf(std::string_view AString) const {
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (SameTextAscii(FItems[i].Text, AString)) return static_cast<int>(i);
  }
  return -1;
}

int TStringList::IndexOfObject(const TObject* AObject) const {
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (FItems[i].Object == AObject) return static_cast<int>(i);
  }
  return -1;
}

int TStringList::IndexOfName(std::string_view AName) const {
  for (size_t i = 0; i < FItems.size(); ++i) {
    const std::string& line = FItems[i].Text;
    const size_t sep = line.find(NameValueSeparator);
    // Only the text before the first separator is compared, so "a=b=c" is found as "a". A line
    // without a separator is passed over here, although Names returns it whole.
    if (sep != std::string::npos && SameTextAscii(std::string_view(line).substr(0, sep), AName)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::string TStringList::Names(int AIndex) const {
  const std::string& line = Strings(AIndex);
  // Without a separator find returns npos, and substr then takes the whole line.
  return line.substr(0, line.find(NameValueSeparator));
}

std::string TStringList::ValueFromIndex(int AIndex) const {
  const std::string& line = Strings(AIndex);
  const size_t sep = line.find(NameValueSeparator);
  return sep == std::string::npos ? std::string() : line.substr(sep + 1);
}

std::string TStringList::Values(std::string_view AName) const {
  const int i = IndexOfName(AName);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValues(std::string_view AName, std::string_view AValue) {
  const int i = IndexOfName(AName);
  if (AValue.empty()) {
    // Only the first match goes; a later line with the same name becomes the one that Values
    // finds.
    if (i >= 0) Delete(i);
    return;
  }
  // The new line is complete before any stored text changes, so AName and AValue may be views into
  // this very list.
  std::string line;
  line.reserve(AName.size() + 1 + AValue.size());
  line.append(AName).push_back(NameValueSeparator);
  line.append(AValue);
  if (i >= 0) {
    // Replacing just the text keeps the object attached to the line; the name takes the spelling
    // given in AName.
    SetStrings(i, std::move(line));
  } else {
    Add(std::move(line));
  }
}

std::string TStringList::Text() const {
  size_t total = 0;
  // The 2 is for the CR LF after each line, so one reservation holds the whole result.
  for (const TItem& item : FItems) total += item.Text.size() + 2;
  std::string out;
  out.reserve(total);
  for (const TItem& item : FItems) {
    out += item.Text;
    out += "\r\n";
  }
  return out;
}

void TStringList::SetText(std::string_view AText) {
  FItems.clear();
  const size_t n = AText.size();
  size_t start = 0;
  while (start < n) {
    size_t end = start;
    while (end < n && AText[end] != '\r' && AText[end] != '\n') ++end;
    Add(std::string(AText.substr(start, end - start)));
    // CR LF is stepped over as one line end, so "a\r\n\r\nb" gives "a", an empty line and "b".
    if (end < n) end += (AText[end] == '\r' && end + 1 < n && AText[end + 1] == '\n') ? 2 : 1;
    start = end;
  }
}

void TStringList::AddStrings(const TStringList& ASource) {
  if (&ASource == this) {
    // A vector's insert must not be given a range of its own elements, because growing can
    // invalidate the source iterators; hence the copy.
    const std::vector<TItem> copy = FItems;
    FItems.insert(FItems.end(), copy.begin(), copy.end());
    return;
  }
  FItems.insert(FItems.end(), ASource.FItems.begin(), ASource.FItems.end());
}

void TStringList::Assign(const TPersistent& ASource) {
  const auto* list = dynamic_cast<const TStringList*>(&ASource);
  if (!list) {
    TPersistent::Assign(ASource);
    return;
  }
  if (list != this) FItems = list->FItems;
}

}  // namespace brondle
