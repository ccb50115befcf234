/*
 * Pins the JSON form of a team run's settings in both directions. Decoding fills absent keys from
 * the defaults and skips unknown ones, but refuses a wrong type, range or shape. Encoding is
 * compared as exact text, so a change to a key's name, order or default shows up here.
 */
#include "team/state/team_run_config.hpp"

#include <gtest/gtest.h>

#include "core/json/codec.hpp"
#include "support/skipped_value_nesting.hpp"

namespace qz::team {
namespace {

TEST(TeamRunConfigTest, MissingKeysTakeTheDefaults) {
  EXPECT_EQ(json::decode_text<TeamRunConfig>("{}"), default_team_run_settings());
  EXPECT_EQ(json::decode_text<TeamRunConfig>("[]"), default_team_run_settings());
  TeamRunConfig scans = default_team_run_settings();
  scans.scans_only = true;
  // An array is read by position in the order the keys are written, so its first element is
  // scansOnly. Elements missing at the end take their defaults.
  EXPECT_EQ(json::decode_text<TeamRunConfig>("[true]"), scans);
  EXPECT_EQ(json::decode_text<TeamRunConfig>(R"({"newerKey":{"a":[1]},"fallbackReason":null})"),
            default_team_run_settings());
  // Depth 126 is taken here and 127 is refused in the next test, which pins the limit from both
  // sides.
  EXPECT_EQ(json::decode_text<TeamRunConfig>(R"({"newerKey":)" + qz::testing::nested_arrays(126) + "}"),
            default_team_run_settings());

  auto lead = json::decode_text<TeamRunConfig>(R"({"preTeamLead":{"isolation":"shared","wasConnected":true}})");
  ASSERT_TRUE(lead.has_value());
  EXPECT_EQ(lead->pre_team_lead, (TeamLeadWorkspaceSnapshot{.isolation = "shared", .was_connected = true}));
}

TEST(TeamRunConfigTest, RefusesWrongValues) {
  // 4294967296 is 2^32, one more than 32 bits can hold. The long array has fifteen elements for
  // fourteen keys. A null is refused for teamCreatedWorktree although fallbackReason accepts one,
  // and preTeamLead needs its wasConnected.
  const std::string texts[] = {
      R"({"teamCreatedWorktree":null})", R"({"globalModelTurnCap":4294967296})", R"({"globalModelTurnCap":-1})",
      R"({"requestedMultiplier":1.5})", R"({"preTeamLead":{"isolation":"shared"}})", R"({"branch":"a","branch":"b"})",
      // What an unknown key holds counts toward the nesting limit.
      R"({"newerKey":)" + qz::testing::nested_arrays(127) + "}",
      R"({"preTeamLead":{"isolation":"shared","wasConnected":true,"newerKey":)" + qz::testing::nested_arrays(200) +
          "}}",
      "[false,null,null,null,null,null,false,true,true,5,5,true,null,\"x\",1]", "true"};
  for (const std::string& text : texts) {
    EXPECT_FALSE(json::decode_text<TeamRunConfig>(text).has_value()) << text;
  }
}

TEST(TeamRunConfigTest, WritesAllFourteenKeys) {
  // Absent optional values are written as null rather than left out.
  EXPECT_EQ(json::encode_text(default_team_run_settings()),
            R"({"scansOnly":false,"fallbackReason":null,"worktreePath":null,"branch":null,"originBranch":null,)"
            R"("preTeamLead":null,"teamCreatedWorktree":false,"nativeMultiAgentEnabled":true,)"
            R"("restrictWorkersToSingleAgent":true,"globalModelTurnCap":5,"requestedMultiplier":5,)"
            R"("adaptiveScalingEnabled":true,"checkpointSha":null,"messagingPort":"injected_turns"})");
}

}  // namespace
}  // namespace qz::team
