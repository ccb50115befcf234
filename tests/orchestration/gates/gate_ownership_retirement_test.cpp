/*
 * Drives the retirement of a gate's process ownership with a scripted settle function in place of
 * a real store. Retirement calls that function until it reports the record gone, fails, or the
 * time limit passes. The script makes each answer, and the number of calls, predictable.
 */
#include "orchestration/gates/gate_ownership_retirement.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace qz::orchestration {
namespace {

using agents::OwnershipReleaseOutcome;
using Look = std::variant<OwnershipReleaseOutcome, std::string>;  // a string: the store failed

// The record is looked at until it is settled: the first look and the
// re-checks after a still-running answer fail with their own texts.
TEST(GateOwnershipRetirement, TellsTheFirstLookFromTheRechecks) {
  constexpr auto kStill = OwnershipReleaseOutcome::kStillRunning;
  struct Case {
    std::vector<Look> looks;
    std::string error;  // empty: retired
  };
  // Removed and already absent both count as retired. A failure is worded by its position: as the
  // first answer it says settle, after one or more still-running answers it says recheck.
  const Case cases[] = {
      {{OwnershipReleaseOutcome::kRemoved}, ""},
      {{kStill, kStill, OwnershipReleaseOutcome::kAlreadyAbsent}, ""},
      {{std::string("disk gone")}, "Cannot settle command gate ownership: disk gone"},
      {{kStill, std::string("disk gone")}, "Cannot recheck command gate ownership: disk gone"},
      {{kStill, kStill, std::string("record replaced")}, "Cannot recheck command gate ownership: record replaced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    std::size_t at = 0;
    const GateOwnershipSettle settle = [&]() -> Result<OwnershipReleaseOutcome, std::string> {
      // The checked access throws if retirement asks for more answers than the script holds,
      // instead of reading past its end.
      const Look& look = c.looks.at(at++);
      if (const auto* failed = std::get_if<std::string>(&look)) return fail(*failed);
      return std::get<OwnershipReleaseOutcome>(look);
    };
    auto retired = retire_gate_ownership(4242, settle);
    // Equal counts show that retirement went on through each still-running answer and stopped at
    // the final one.
    EXPECT_EQ(at, c.looks.size());
    if (c.error.empty()) {
      EXPECT_TRUE(retired.has_value()) << retired.error();
    } else {
      ASSERT_FALSE(retired.has_value());
      EXPECT_EQ(retired.error(), c.error);
    }
  }
}

TEST(GateOwnershipRetirement, AGroupStillRunningAtTheLimitNamesItsPid) {
  const GateOwnershipSettle settle = []() -> Result<OwnershipReleaseOutcome, std::string> {
    return OwnershipReleaseOutcome::kStillRunning;
  };
  // The function never reports an end, so only the short limit passed here can stop the loop.
  auto retired = retire_gate_ownership(4242, settle, std::chrono::milliseconds(30));
  ASSERT_FALSE(retired.has_value());
  EXPECT_EQ(retired.error(), "Command gate group 4242 is still running after shutdown");
}

}  // namespace
}  // namespace qz::orchestration
