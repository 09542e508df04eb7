/*
 * Checks that an exception's class name is found at run time and given without its namespaces.
 */
#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace brondle;

namespace outer {
struct ELocalFailure : std::runtime_error {
  ELocalFailure() : std::runtime_error("x") {}
};
}  // namespace outer

TEST(Errors, ClassNameOfNamesTheDynamicClassWithoutNamespaces) {
  const EFOpenError open("Cannot open");
  // Through this reference the static type is only std::exception, so the expected name must come
  // from the object itself.
  const std::exception& asBase = open;
  EXPECT_EQ(ClassNameOf(asBase), "EFOpenError");
  EXPECT_EQ(ClassNameOf(outer::ELocalFailure()), "ELocalFailure");
  EXPECT_EQ(ClassNameOf(std::runtime_error("y")), "runtime_error");
}
