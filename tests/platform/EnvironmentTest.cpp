#include "platform/Environment.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/TlsFixture.h"

using namespace brondle;

// Letter case counts on every system, also where the system's own lookup ignores it.
TEST(Environment, VariablesAreFoundByTheirExactNameOnly) {
  const brondle::test::ScopedEnv set("brondle_Env_Test", "a=b c");
  EXPECT_EQ(EnvironmentVariable("brondle_Env_Test"), std::optional<std::string>("a=b c"));
  for (const char* other : {"BRONDLE_ENV_TEST", "brondle_env_test", "brondle_Env_Tes", "rondle_Env_Test",
                            "brondle_Env_Test=", "brondle_Env_Test=a", ""}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(EnvironmentVariable(other), std::nullopt);
  }
}
