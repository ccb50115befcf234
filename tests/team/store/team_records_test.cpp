/*
 * Pins the JSON text of the team records and the rules for reading a member list back. Records are
 * built in memory, encoded and compared as whole strings, so a changed key name, key order or null
 * breaks a test. Decoding goes the other way: text is parsed first and then turned into member
 * specs, with the exact error wording checked for each rejected shape. The last test covers the
 * details built for a stop of all turns, including the case where the turn list could not be
 * encoded.
 */
#include "team/store/team_records.hpp"

#include <cmath>
#include <limits>

#include "core/json/codec.hpp"
#include "core/json/parse.hpp"
#include "team/run/stop_all_details.hpp"

namespace qz::team {
namespace {

// Smallest snapshot with visible content: the three lists are empty and the injection is null, so
// the encoder has to write [] and null instead of dropping keys. The single runtime entry shows
// that free-form JSON is embedded as an object.
TeamStateSnapshot small_snapshot() {
  return {"r1", "lead", "build", false, false, json::Array{}, json::Array{}, json::Array{}, nullptr,
          json::Object{{"tick", 4}}};
}

// Nested records are written in place, every key present, empty lists as [].
TEST(TeamRecordsTest, ResumeAndScaleGoldenJson) {
  // The session nested under a worker keeps its own snake_case keys, while the team records around
  // it use camelCase. The four trailing empty optionals must appear as null.
  agents::SessionRecord worker{"w1", agents::AgentId::kCodex, "Worker 1", "/p", "idle", "t0", "gpt-5", 0,
                               false, false, "shared", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  TeamResumeResult resumed{{"r1", "lead", "/p", "/p", 3, "running", "build", "{}", 10, std::nullopt},
                           small_snapshot(),
                           {{worker, true}},
                           {}};
  // The run's configJson stays a quoted string, "{}", in contrast to the runtime value, which is a
  // real nested object.
  EXPECT_EQ(json::encode_text(resumed),
            R"({"run":{"id":"r1","leadSessionId":"lead","projectPath":"/p","workspacePath":"/p","multiplier":3,)"
            R"("status":"running","mode":"build","configJson":"{}","createdAt":10,"completedAt":null},)"
            R"("snapshot":{"runId":"r1","leadSessionId":"lead","mode":"build","paused":false,"degraded":false,)"
            R"("members":[],"tasks":[],"claims":[],"injection":null,"runtime":{"tick":4}},)"
            R"("workers":[{"session":{"id":"w1","agent_id":"codex","name":"Worker 1","project_path":"/p",)"
            R"("status":"idle","created_at":"t0","model":"gpt-5","icon_index":0,"is_pinned":false,)"
            R"("auto_continue":false,"isolation":"shared","worktree_path":null,"workspace_path":null,)"
            R"("branch":null,"base_tree_sha":null},"rebuilt":true}],"failures":[]})");

  EXPECT_EQ(json::encode_text(TeamScaleResult{3, 3, 3, 5, false, "", {}, {}, {}}),
            R"({"previousMultiplier":3,"requestedMultiplier":3,"targetMultiplier":3,"economicCap":5,)"
            R"("policyLimited":false,"policyReason":"","spawnSlots":[],"drainingSessionIds":[],"closeNowSessionIds":[]})");
}

// Percentages that are absent or not finite are null; the key stays.
TEST(TeamRecordsTest, MetricsNullPercentages) {
  TeamP1Metrics p1;
  p1.run_id = "r1";
  // JSON has no notation for NaN or infinity, so a plain number here would make the text invalid.
  // The finite 12.5 beside it proves that just the bad value is replaced.
  p1.rework_percent = std::numeric_limits<double>::quiet_NaN();
  p1.lock_wait_percent = 12.5;
  EXPECT_EQ(json::encode_text(p1),
            R"({"runId":"r1","totalTurns":0,"attributedTurns":0,"unknownIdentityTurns":0,"unknownUsageTurns":0,)"
            R"("knownTokens":0,"providerReportedTokens":0,"reworkTokens":0,"reworkPercent":null,"lockWaitMs":0,)"
            R"("wallClockMs":0,"lockWaitPercent":12.5,"lockAcquisitions":0,"lockTimeouts":0,"verificationRuns":0,)"
            R"("verificationCacheHits":0,"duplicateVerificationsPrevented":0})");
  // The two last fields reach null by different routes: credits are absent, and the quota is
  // present but infinite.
  TeamP2Metrics p2{"r1", 4, 5, 60000, 12, 9000, 1, std::nullopt, std::numeric_limits<double>::infinity()};
  EXPECT_EQ(json::encode_text(p2),
            R"({"runId":"r1","acceptedCriteria":4,"totalCriteria":5,"elapsedMs":60000,"modelTurns":12,)"
            R"("knownTokens":9000,"unknownUsageTurns":1,"creditsSpent":null,"quotaPercentSpent":null})");
}

TEST(TeamRecordsTest, MemberSpecForms) {
  // A spec may be a positional array or an object, and one list may mix both. In the array form
  // the third element is the role.
  const auto from_array = json::decode<std::vector<TeamMemberSpec>>(
      json::parse(R"([["s1", 0, "lead", "Lead"], {"sessionId":"s2","slot":1,"slot":2,"role":"worker","name":"W"}])")
          .value());
  ASSERT_TRUE(from_array.has_value()) << from_array.error().display();
  EXPECT_EQ(from_array->at(0).role, "lead");
  EXPECT_EQ(from_array->at(1).slot, 2u) << "a repeated key keeps its last value";

  struct Case {
    const char* json;
    const char* message;
  };
  // Each text is valid JSON, so the refusal comes from decoding and not from parsing. The object
  // without a slot also lacks a name, yet the message mentions just the slot. The value 4294967296
  // is 2^32, one above the largest u32.
  const Case cases[] = {
      {R"(["s1", 0, "lead"])", "invalid length 3, expected struct TeamMemberSpec with 4 elements"},
      {R"({"sessionId":"s1","role":"lead"})", "missing field `slot`"},
      {R"({"sessionId":"s1","slot":4294967296,"role":"lead","name":"n"})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"("s1")", "invalid type: string \"s1\", expected struct TeamMemberSpec"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto decoded = json::decode<TeamMemberSpec>(json::parse(c.json).value());
    // Stops the test before error() is read from a result that holds a value.
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().message(), c.message);
  }
}

TEST(StopAllDetailsTest, UnencodableTurnsBecomeEmptyArray) {
  EXPECT_EQ(json::to_string(stop_all_details(7, json::Value(json::Array{"t1"}))),
            R"({"cancellationEpoch":7,"activeTurns":["t1"]})");
  // A failed encoding of the turns must not lose the epoch: 7 is still reported, with an empty
  // list in place of the turns.
  EXPECT_EQ(json::to_string(stop_all_details(7, fail(json::JsonError::data("key must be a string")))),
            R"({"cancellationEpoch":7,"activeTurns":[]})");
}

}  // namespace
}  // namespace qz::team
