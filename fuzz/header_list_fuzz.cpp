// Header lines as a server sends them, read by name and rewritten with folding.
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "message/IdHeaderList.h"

using namespace brondle;
using namespace brondle::fuzz;

namespace {

bool IsTokenName(const std::string& AName) {
  if (AName.empty()) return false;
  // Taken as unsigned char because std::isalnum is undefined for negative values, which bytes from
  // 0x80 up would be with a signed char.
  for (unsigned char c : AName)
    if (!(std::isalnum(c) || c == '-')) return false;
  return true;
}

// A value that folding may break only at its single spaces, so unfolding must give
// it back unchanged.
bool IsFoldSafeValue(const std::string& AValue) {
  if (AValue.empty() || AValue.front() == ' ' || AValue.back() == ' ') return false;
  for (size_t i = 0; i < AValue.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(AValue[i]);
    if (c == ' ') {
      // The next index is in range: the value does not end in a space, so a space is never its
      // last byte. "a b" passes, "a  b" does not.
      if (AValue[i + 1] == ' ') return false;
    } else if (c < 33 || c > 126 || c == ',' || c == '"') {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  FuzzInput in(AData, ASize);
  const uint8_t flags = in.Byte();
  // Gives widths from -8 to 247.
  const int foldWidth = static_cast<int>(in.Byte()) - 8;  // small, zero and negative widths too
  std::string name = in.Piece();
  std::string value = in.Piece();
  std::string text = in.All();

  TIdHeaderList list;
  // The first two bits switch folding off, so a zero flags byte runs with unfolding and folding
  // both on.
  list.UnfoldOnRead = !(flags & 1);
  list.FoldOnWrite = !(flags & 2);
  list.PreserveNameCase = (flags & 4) != 0;
  list.FoldWidth = foldWidth;
  list.SetText(text);

  for (int i = 0; i < list.Count(); ++i) {
    std::string lineName = list.NameAt(i);
    std::string lineValue = list.ValueAt(i);
    Check(lineName.size() <= list[i].size(), "name longer than its line");
  }
  // The index just before the first line and the one just past the last must both read as empty.
  Check(list.ValueAt(-1).empty() && list.ValueAt(list.Count()).empty(), "value outside the list");
  TStringList collected;
  list.CollectValues(name, &collected);
  // Taken before SetValue, because an empty value may remove lines or leave the list alone, but
  // not add any.
  const int before = list.Count();
  list.SetValue(name, value);

  if (value.empty()) {
    Check(list.Count() <= before, "clearing a value added lines");
  } else if (IsTokenName(name) && list.FoldOnWrite && list.UnfoldOnRead) {
    const int at = list.FindName(name);
    Check(at >= 0, "a value just set cannot be found", name);
    // Other values need only be found again, since folding may alter their spacing.
    if (IsFoldSafeValue(value))
      Check(list.ValueAt(at) == value, "folding changed the value", value + " -> " + list.ValueAt(at));
    // Walks the continuation lines right after the header, those starting with a space or tab, and
    // stops at the next header line.
    for (int i = at + 1; i < list.Count() && (list[i].starts_with(' ') || list[i].starts_with('\t')); ++i)
      Check(!list[i].ends_with(' '), "a folded piece keeps a trailing blank");
  }
  // Clears the name once more, now that the line just set may be folded over several entries.
  list.SetValue(name, "");
  return 0;
}
