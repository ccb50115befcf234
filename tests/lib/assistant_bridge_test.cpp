// The API-call log's commands through the shell bridge against a real main
// database: listed, summed, cleaned up by age, and an age that is not a whole
// number of days refused by name.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agents/claude_code/session/app_state.hpp"
#include "lib/bridge_call_fixture.hpp"
#include "storage/database.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::lib {
namespace {

using ::testing::StartsWith;

class AssistantBridgeTest : public qz::testing::MainDatabaseBridgeFixture {};

TEST_F(AssistantBridgeTest, TheLogIsListedSummedAndCleanedUp) {
  EXPECT_EQ(call("get_api_logs", "{}").body, "[]");
  EXPECT_THAT(call("get_api_cost_summary", "{}").body, StartsWith(R"({"totalCost":0.0,"totalCalls":0,)"));
  EXPECT_EQ(call("agent_usage_breakdown", R"({"days":7})").body, "[]");
  EXPECT_EQ(call("cleanup_api_logs", R"({"maxAgeDays":30})").body, "0");
  for (const char* age : {"-1", "1.5", "null"}) {
    const auto refused = call("cleanup_api_logs", std::string(R"({"maxAgeDays":)") + age + "}");
    EXPECT_EQ(refused.status, 422) << age;
    EXPECT_THAT(refused.body, StartsWith(R"("invalid args `maxAgeDays` for command `cleanup_api_logs`)")) << age;
  }
}

}  // namespace
}  // namespace qz::lib
