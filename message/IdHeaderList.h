#pragma once

#include <string>
#include <string_view>

#include "platform/StringList.h"

namespace brondle {

// Width to which header values are folded on write, unless a list says otherwise.
constexpr int IdHeaderFoldWidthDefault = 78;

// Ordered header lines, kept exactly as added or received, with name/value access
// on top: reading a value joins its continuation lines, writing one folds it.
class TIdHeaderList : public TStringList {
 public:
  TIdHeaderList() = default;

  // Name of the line at AIndex (upper-cased unless PreserveNameCase); an index
  // outside the list raises the list's index error.
  std::string NameAt(int AIndex) const;
  // Value of the line at AIndex with its continuation lines; "" outside the list.
  std::string ValueAt(int AIndex) const;
  // First line whose name equals AName ignoring case; -1 if none.
  int FindName(std::string_view AName) const;
  std::string ValueOf(std::string_view AName) const { return ValueAt(FindName(AName)); }
  // Replaces the first line of that name in place, appends one, or deletes it
  // (with its continuation lines) for an empty value.
  void SetValue(const std::string& AName, const std::string& AValue);
  // Appends to ATarget the value of every line named AName, in list order.
  void CollectValues(std::string_view AName, TStringList* ATarget) const;

  std::string Separator = ": ";
  bool PreserveNameCase = false;
  bool UnfoldOnRead = true;
  bool FoldOnWrite = true;
  int FoldWidth = IdHeaderFoldWidthDefault;

 private:
  std::string_view TrimmedSeparator() const;
  // Length of the name of ALine (the bytes before the separator), or 0 without one.
  size_t NameLength(std::string_view ALine) const;
  void RemoveContinuationLines(int AIndex);
  void WriteFoldedLine(const std::string& ALine, int AIndex);
};

// Inserts ABreakText into ALine wherever it runs past AMaxColumn, breaking after one
// of ABreakChars and never inside double quotes; breaks already in the text are kept.
std::string WrapHeaderText(const std::string& ALine, const std::string& ABreakText, std::string_view ABreakChars,
                           int AMaxColumn);

}  // namespace brondle
