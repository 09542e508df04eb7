#pragma once

#include "platform/Object.h"

namespace brondle {

// An object that can be copied from another through Assign. A class that knows how to take
// values from a source overrides Assign; a class that knows how to give its values to a
// target overrides AssignTo. Each override hands what it does not know to its base.
class TPersistent : public TObject {
 public:
  // The default asks the source to copy itself into this object; when no class on either
  // side knows the other, throws EConvertError "Cannot assign a <source> to a <target>".
  virtual void Assign(const TPersistent& ASource);

 protected:
  virtual void AssignTo(TPersistent& ADest) const;
};

}  // namespace brondle
