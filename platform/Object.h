#pragma once

#include <string>
#include <typeinfo>

namespace brondle {

// Common root of the platform classes. It lets one pointer type stand for "some object"
// where a caller hands in either of several kinds (a string list or a stream, the object
// attached to a string-list line) and the receiver tells them apart with dynamic_cast.
class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;
  virtual ~TObject() = default;

  // The unqualified name of the object's dynamic class ("TMemoryStream").
  std::string ClassName() const;
};

// The unqualified class name behind a type_info ("brondle::TStringList" gives "TStringList").
std::string ClassNameOf(const std::type_info& AType);

}  // namespace brondle
