#include "app/PartsRun.h"

#include <gtest/gtest.h>

#include <optional>

#include "app/Tovlin.h"

using namespace brondle;

TEST(PartsOption, IsSlashPWithAnOptionalCountFromTwoToSixteen) {
  struct Case {
    const char* Arg;
    std::optional<int> Want;
  };
  const Case cases[] = {
      {"/p", 4},      {"/P", 4},     {"/p:2", 2},   {"/P:16", 16}, {"/p:8", 8},
      {"/p:08", 8},   {"/p:1", 2},   {"/p:0", 2},   {"/p:17", 16}, {"/p:99999999999999999999999", 16},
      {"/p:", {}},    {"/p:-4", {}}, {"/p:+4", {}}, {"/p:4 ", {}}, {"/p4", {}},
      {"/parts", {}}, {"-p", {}},    {"/w", {}},    {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Arg);
    EXPECT_EQ(ReadPartsOption(c.Arg), c.Want);
  }
}

TEST(PartsOption, IsReadInAnyPositionAfterTheTarget) {
  EXPECT_EQ(ReadTovlinOptions({"/q", "/P:6", "/w"}).Parts, 6);
  EXPECT_EQ(ReadTovlinOptions({"/p", "/r"}).Parts, 4);
  EXPECT_EQ(ReadTovlinOptions({"/r", "/w:3"}).Parts, 0);
}
