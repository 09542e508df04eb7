/*
 * Names an exception by its dynamic type, taken with typeid.
 */
#include "platform/Errors.h"

#include "platform/Object.h"

namespace brondle {

std::string ClassNameOf(const std::exception& AException) { return ClassNameOf(typeid(AException)); }

}  // namespace brondle
