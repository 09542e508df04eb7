/*
 * Checks that a locale name counts as UTF-8 by its codeset alone, after the dot and before any
 * "@", whatever its letter case and with or without the hyphen.
 */
#include "app/Console.h"

#include <gtest/gtest.h>

using namespace brondle;

TEST(Console, LocaleNamesOfTheUtf8Codeset) {
  struct Case {
    const char* name;
    bool utf8;
  };
  const Case cases[] = {
      {"de_DE.UTF-8", true},
      {"C.utf8", true},
      {"en_US.utf-8@euro", true},
      {"de_DE.ISO-8859-1", false},
      {"C", false},
      {"POSIX", false},
      {"", false},
      {"de_DE@utf8", false},
      {"x.UTF-16", false},
      {"de_DE.UTF8", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LocaleNameIsUtf8(c.name), c.utf8);
  }
}
