/*
 * Pins the exact JSON text of the status, summary and detection records, and the strict reading of
 * state names. The records are compared as whole strings, so a renamed, reordered or dropped field
 * fails here.
 */
#include "preflight/preflight_records.hpp"

#include <limits>

#include "core/json/codec.hpp"

namespace qz::preflight {
namespace {

TEST(PreflightRecordsTest, GoldenJson) {
  // Filled by position, so a change in the struct's field order has to be followed here. The empty
  // optionals must come out as null, not disappear.
  PreflightCapabilityStatus bare{"p1", "node", std::nullopt, CapabilityState::kAwaitingUserAction, 1700000000,
                                 std::nullopt, std::nullopt, std::nullopt, false};
  const std::string bare_json =
      R"({"projectId":"p1","capabilityId":"node","catalogRef":null,"state":"awaiting_user_action",)"
      R"("lastChecked":1700000000,"message":null,"error":null,"detectionSource":null,)"
      R"("userAcknowledgedOptionalSkip":false})";
  EXPECT_EQ(json::encode_text(bare), bare_json);

  PreflightStatusSummary summary{"p1", false, 1, 0, {bare}};
  EXPECT_EQ(json::encode_text(summary),
            R"({"projectId":"p1","allSatisfied":false,"blockingCount":1,"optionalCount":0,"capabilities":[)" +
                bare_json + "]}");

  // The float is written in its shortest form; widened to double first, it would print as
  // 0.8500000238418579.
  EXPECT_EQ(json::encode_text(PreflightDetectionHit{"docker", "PATH", 0.85f, "use it"}),
            R"({"capabilityId":"docker","source":"PATH","confidence":0.85,"suggestion":"use it"})");
  // JSON has no NaN, so null takes its place.
  EXPECT_EQ(json::encode_text(PreflightDetectionHit{"docker", "PATH", std::numeric_limits<float>::quiet_NaN(),
                                                    std::nullopt}),
            R"({"capabilityId":"docker","source":"PATH","confidence":null,"suggestion":null})");
}

TEST(PreflightRecordsTest, ParseCapabilityStateIsExact) {
  EXPECT_EQ(parse_capability_state("auto_installing"), CapabilityState::kAutoInstalling);
  // `unknown` is a state of its own, distinct from the nullopt given for text that names no state.
  EXPECT_EQ(parse_capability_state("unknown"), CapabilityState::kUnknown);
  for (std::string_view text : {"Satisfied", "auto-installing", "", "satisfied "}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_capability_state(text), std::nullopt);
  }
}

}  // namespace
}  // namespace qz::preflight
