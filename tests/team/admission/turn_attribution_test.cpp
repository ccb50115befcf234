/*
 * Checks how a model turn is booked in the ledger. A claimed task id is first matched against the
 * member's assignments, and the optional result feeds the default, which falls back on role, turn
 * kind and wave when nothing matched. A model or effort that is not known is booked as "unknown".
 * The functions get plain values, so no database or runtime is set up.
 */
#include "team/admission/turn_attribution.hpp"

#include <limits>

#include "core/app_error.hpp"
#include "team/state/team_messages.hpp"

namespace qz::team {
namespace {

TEST(TurnAttributionTest, MatchIgnoresAsciiCaseAndKeepsGivenId) {
  // Two entries differ only in case. The first in the list wins, so "Task-B" gets generation 7 and
  // not 9.
  const std::vector<TeamTaskAssignment> tasks = {{"task-a", 3}, {"TASK-B", 7}, {"task-b", 9}};
  EXPECT_EQ(match_turn_task("Task-B", tasks), (TurnAttribution{"Task-B", 7}));
  EXPECT_EQ(match_turn_task("task-c", tasks), std::nullopt);
  EXPECT_EQ(match_turn_task(std::nullopt, tasks), std::nullopt);
  // The last bytes, a4 and 84, differ by hex 20, just as an ASCII letter pair does. Folding that
  // bit on all bytes would wrongly match them.
  EXPECT_EQ(match_turn_task("task-\xc3\xa4", {{"task-\xc3\x84", 1}}), std::nullopt) << "only ASCII folds";
}

TEST(TurnAttributionTest, Defaults) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    std::optional<TurnAttribution> matched;
    TeamMemberRole role;
    std::string_view kind;
    std::optional<std::uint64_t> wave;
    TurnAttribution result;
  };
  // Waves count from zero but are named from one, so index 41 gives "wave-42". The largest index
  // keeps its value, as adding one would wrap to 0. For a worker the role decides before the kind,
  // so even a verification turn goes to "worker-control".
  const Case cases[] = {
      {"matched stays", TurnAttribution{"t1", 4}, TeamMemberRole::kWorker, "work", 1, {"t1", 4}},
      {"worker", std::nullopt, TeamMemberRole::kWorker, "verification", 0, {"worker-control", 0}},
      {"lead verification", std::nullopt, TeamMemberRole::kLead, "verification", 0, {"verification:wave-1", 0}},
      {"lead reask", std::nullopt, TeamMemberRole::kLead, "verification_reask", 41, {"verification:wave-42", 0}},
      {"no wave state", std::nullopt, TeamMemberRole::kLead, "verification", std::nullopt,
       {"verification:wave-unknown", 0}},
      {"saturates", std::nullopt, TeamMemberRole::kLead, "verification", kMax,
       {"verification:wave-" + std::to_string(kMax), 0}},
      {"capital letter is not verification", std::nullopt, TeamMemberRole::kLead, "Verification", 0,
       {"coordination", 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(default_turn_attribution(c.matched, c.role, c.kind, c.wave), c.result);
  }
}

TEST(TurnAttributionTest, ModelAndEffort) {
  const RegisteredModelEffort partial{"opus", std::nullopt};
  EXPECT_EQ(ledger_model_and_effort(&partial), (LedgerModelEffort{"opus", "unknown"}));
  EXPECT_EQ(ledger_model_and_effort(nullptr), (LedgerModelEffort{"unknown", "unknown"}));
}

// A cause keeps its own lead-in after ours.
TEST(TeamMessagesTest, CausesAppended) {
  EXPECT_EQ(team_registration_failed_message(AppError::database("Insert team run failed: disk full")),
            "Could not durably register the Team run: Database error: Insert team run failed: disk full");
  EXPECT_EQ(cached_verification_failed_validation_message("schema mismatch: x"),
            "Cached Team verification failed validation: schema mismatch: x");
}

}  // namespace
}  // namespace qz::team
