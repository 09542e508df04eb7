#include "http/IdHTTPLimits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "core/IdException.h"
#include "http/IdHTTP.h"

using namespace brondle;

// The header counts the record's members against the table's rows; with every row naming a
// member of its own, the table is the record.
TEST(HTTPLimits, TheTableNamesEveryMemberOnce) {
  std::set<std::string> names;
  for (std::size_t i = 0; i < std::size(IdHTTPLimitFields); ++i) {
    const TIdHTTPLimitField& field = IdHTTPLimitFields[i];
    SCOPED_TRACE(field.Name);
    EXPECT_TRUE(names.insert(field.Name).second) << "named twice";
    EXPECT_NE(field.Int32 == nullptr, field.Int64 == nullptr) << "one member, of one width";
    for (std::size_t j = 0; j < i; ++j) {
      const TIdHTTPLimitField& earlier = IdHTTPLimitFields[j];
      EXPECT_FALSE(field.Int32 && field.Int32 == earlier.Int32) << "its member is " << earlier.Name << "'s too";
      EXPECT_FALSE(field.Int64 && field.Int64 == earlier.Int64) << "its member is " << earlier.Name << "'s too";
    }
    // Reads and writes the member it names, and no other.
    TIdHTTPLimits limits;
    field.Set(limits, 7);
    EXPECT_EQ(field.Get(limits), 7);
    EXPECT_FALSE(limits == TIdHTTPLimits{});
    field.Set(limits, static_cast<int32_t>(field.Get(TIdHTTPLimits{})));
    EXPECT_TRUE(limits == TIdHTTPLimits{});
  }
}

// A bound below 1 would refuse every answer or, as a line length, mean none: such a record is
// refused whole and the one in force stays; 1 is a bound like any other.
TEST(HTTPClient, LimitsBelowOneAreRefusedWhole) {
  for (const TIdHTTPLimitField& f : IdHTTPLimitFields) {
    SCOPED_TRACE(f.Name);
    TIdHTTP http;
    TIdHTTPLimits before;
    before.MaxHeadBytes = 2 << 20;
    http.SetLimits(before);
    for (const int32_t bad : {0, -1}) {
      TIdHTTPLimits limits;
      f.Set(limits, bad);
      try {
        http.SetLimits(limits);
        ADD_FAILURE() << bad << " taken";
      } catch (const EIdException& e) {
        EXPECT_NE(std::string(e.what()).find(f.Name), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()), std::string("HTTP limit ") + f.Name + " must be at least 1.");
      }
      EXPECT_TRUE(http.Limits() == before);
    }
    TIdHTTPLimits one;
    f.Set(one, 1);
    http.SetLimits(one);
    EXPECT_TRUE(http.Limits() == one);
  }
}
