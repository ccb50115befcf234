/*
 * Drives the board-binding checks, the media test and the counter steps of task sync with fixed
 * inputs. Results that are either a number or a refusal go through one helper that flattens them
 * to text, so a single string comparison covers both outcomes and pins the exact wording. The
 * tests share no state, so they can run in any order.
 */
#include "remote/task_share/sync_checks.hpp"

#include <limits>

#include "core/app_error.hpp"
#include "remote/task_share/task_share_messages.hpp"

namespace qz::remote {
namespace {

using Cursor = Result<std::uint64_t, std::string>;

// "17" for a cursor, the sentence for a refusal.
std::string outcome_text(const Cursor& cursor) {
  return cursor.has_value() ? std::to_string(*cursor) : cursor.error();
}

TEST(SyncChecksTest, ReconstructionAgainstBinding) {
  const BoardBindingCounters binding{4, 2, 17};
  struct Case {
    const char* name;
    std::optional<ReconstructionCounters> state;
    BoardBindingCounters binding;
    std::string result;
  };
  // The two structs order their counters differently: the state starts with the high water, the
  // binding ends with it, so {17, 4, 2} agrees with {4, 2, 17}. In the last case the binding also
  // holds -1; otherwise the mismatch sentence could hide the cursor's own refusal.
  const Case cases[] = {
      {"no state uses the caller's value", std::nullopt, binding, "0"},
      {"matching state gives its high water", ReconstructionCounters{17, 4, 2}, binding, "17"},
      {"key epoch one behind", ReconstructionCounters{17, 4, 1}, binding,
       "The local task-sync-v2 reconstruction no longer matches this board binding."},
      {"generation differs", ReconstructionCounters{17, 5, 2}, binding,
       "The local task-sync-v2 reconstruction no longer matches this board binding."},
      {"high water differs", ReconstructionCounters{16, 4, 2}, binding,
       "The local task-sync-v2 reconstruction no longer matches this board binding."},
      {"negative cursor", ReconstructionCounters{-1, 4, 2}, BoardBindingCounters{4, 2, -1},
       "The local task-sync-v2 reconstruction cursor is invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The caller's value is 0, which differs from the stored 17, so the result shows which of the
    // two was used.
    EXPECT_EQ(outcome_text(check_reconstruction_against_binding(c.state, c.binding, 0)), c.result);
  }
}

// The columns are judged by their text, not as JSON: "[ ]" and the empty string both count as
// media, and either column alone is enough.
TEST(SyncChecksTest, TaskMedia) {
  EXPECT_FALSE(task_has_media(std::nullopt));
  EXPECT_FALSE(task_has_media(TaskMediaColumns{"[]", "[]"}));
  EXPECT_TRUE(task_has_media(TaskMediaColumns{"[]", "[ ]"}));
  EXPECT_TRUE(task_has_media(TaskMediaColumns{"", "[]"}));
  EXPECT_TRUE(task_has_media(TaskMediaColumns{"[\"a.png\"]", "[]"}));
}

// The binding readers refuse negative values, while the next steps refuse the largest value
// instead of wrapping to 0. One below it still steps, giving the maximum itself.
TEST(SyncChecksTest, CountersOutOfRange) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(outcome_text(binding_key_epoch(-1)), "The local shared-board key epoch is invalid.");
  EXPECT_EQ(outcome_text(binding_membership_generation(-5)), "The local shared-board generation is invalid.");
  EXPECT_EQ(outcome_text(binding_key_epoch(3)), "3");
  EXPECT_EQ(outcome_text(next_membership_generation(kMax)),
            "The task-sync-v2 membership generation is invalid.");
  EXPECT_EQ(outcome_text(next_key_epoch(kMax - 1)), std::to_string(kMax));
  EXPECT_EQ(outcome_text(next_shared_task_generation(kMax)), "The shared task generation is exhausted.");
}

// An empty cause still leaves the lead-in with its trailing blank.
TEST(TaskShareMessagesTest, LeadInsKeepTheirBlank) {
  EXPECT_EQ(list_shared_boards_failed_message(AppError::database("")),
            "Failed to list shared task boards: Database error: ");
}

}  // namespace
}  // namespace qz::remote
