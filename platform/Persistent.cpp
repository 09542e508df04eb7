/*
 * Passes a copy request from target to source; the base AssignTo throws instead of calling back,
 * so an unknown pair of classes ends there.
 */
#include "platform/Persistent.h"

#include "platform/Errors.h"

namespace brondle {

void TPersistent::Assign(const TPersistent& ASource) { ASource.AssignTo(*this); }

void TPersistent::AssignTo(TPersistent& ADest) const {
  throw EConvertError("Cannot assign a " + ClassName() + " to a " + ADest.ClassName());
}

}  // namespace brondle
