#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/AsciiText.h"
#include "platform/Persistent.h"

namespace brondle {

// An ordered, unsorted list of byte strings that allows duplicates. Each line may carry an
// attached object, which the list only points to (it never frees it). Lookups by text fold
// the ASCII letters only; other bytes compare as they are.
class TStringList : public TPersistent {
 public:
  TStringList() = default;

  int Count() const { return static_cast<int>(FItems.size()); }
  bool Empty() const { return FItems.empty(); }

  // Appends a line and returns its index.
  int Add(std::string AString);
  int AddObject(std::string AString, TObject* AObject);
  void Insert(int AIndex, std::string AString);  // AIndex may equal Count
  void InsertObject(int AIndex, std::string AString, TObject* AObject);
  void Delete(int AIndex);
  void Clear() { FItems.clear(); }

  // Index access; an index outside 0..Count-1 throws EListError.
  const std::string& Strings(int AIndex) const;
  void SetStrings(int AIndex, std::string AString);
  const std::string& operator[](int AIndex) const { return Strings(AIndex); }
  TObject* Objects(int AIndex) const;
  void SetObjects(int AIndex, TObject* AObject);

  // Index of the first line equal to AString ignoring ASCII case; -1 if none.
  int IndexOf(std::string_view AString) const;
  // Index of the first line carrying AObject; -1 if none.
  int IndexOfObject(const TObject* AObject) const;

  // name=value access. A line's name is the part before its first '='; a line without '='
  // is all name and has an empty value.
  int IndexOfName(std::string_view AName) const;  // first name equal ignoring ASCII case
  std::string Names(int AIndex) const;
  std::string ValueFromIndex(int AIndex) const;
  std::string Values(std::string_view AName) const;  // "" when the name is absent
  // Replaces the first line with that name, appends one, or deletes it for an empty value.
  void SetValues(std::string_view AName, std::string_view AValue);

  // All lines, each followed by CR LF.
  std::string Text() const;
  // Replaces the lines by those of AText, split at CR LF, CR or LF. A final line end adds no
  // empty line; bytes after the last line end make a last line. Attached objects are dropped.
  void SetText(std::string_view AText);

  // Appends all lines of ASource with their objects.
  void AddStrings(const TStringList& ASource);
  // Makes this list a copy of ASource's lines and objects when ASource is a string list;
  // other sources go to TPersistent.
  void Assign(const TPersistent& ASource) override;

  static constexpr char NameValueSeparator = '=';

 private:
  struct TItem {
    std::string Text;
    TObject* Object = nullptr;
  };
  void CheckIndex(int AIndex) const;
  std::vector<TItem> FItems;
};

}  // namespace brondle
