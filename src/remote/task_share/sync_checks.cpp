/*
 * Turns stored signed counters into unsigned ones and steps unsigned ones forward, giving back a
 * message string where the value cannot be used. The public functions mostly choose a sentence and
 * hand the work to non_negative_or or successor_or.
 */
#include "remote/task_share/sync_checks.hpp"

#include <limits>

#include "remote/task_share/task_share_messages.hpp"

namespace qz::remote {
namespace {

Result<std::uint64_t, std::string> refuse_sync(std::string_view sentence) { return fail(std::string(sentence)); }

// Unsigned addition would wrap the largest value to 0, and the counter would start over.
Result<std::uint64_t, std::string> successor_or(std::uint64_t current, std::string_view sentence) {
  if (current == std::numeric_limits<std::uint64_t>::max()) return refuse_sync(sentence);
  return current + 1;
}

Result<std::uint64_t, std::string> non_negative_or(std::int64_t stored, std::string_view sentence) {
  if (stored < 0) return refuse_sync(sentence);
  return static_cast<std::uint64_t>(stored);
}

}  // namespace

Result<std::uint64_t, std::string> check_reconstruction_against_binding(
    const std::optional<ReconstructionCounters>& state, const BoardBindingCounters& binding,
    std::uint64_t when_absent) {
  if (!state) return when_absent;
  // The two structs list their counters in different orders, so fill them by name.
  if (state->membership_generation != binding.membership_generation || state->key_epoch != binding.key_epoch ||
      state->high_water != binding.last_server_sequence) {
    return refuse_sync(kReconstructionMismatch);
  }
  // Equality alone does not rule out negative marks: -1 on both sides matches above and is refused
  // here.
  return non_negative_or(state->high_water, kReconstructionCursorInvalid);
}

bool task_has_media(const std::optional<TaskMediaColumns>& task) {
  if (!task) return false;
  // Compares text without parsing it, so "[ ]" or an empty string counts as media.
  return task->images != "[]" || task->attachments != "[]";
}

Result<std::uint64_t, std::string> binding_key_epoch(std::int64_t stored) {
  return non_negative_or(stored, kLocalKeyEpochInvalid);
}

Result<std::uint64_t, std::string> binding_membership_generation(std::int64_t stored) {
  return non_negative_or(stored, kLocalGenerationInvalid);
}

Result<std::uint64_t, std::string> next_membership_generation(std::uint64_t current) {
  return successor_or(current, kMembershipGenerationInvalid);
}

Result<std::uint64_t, std::string> next_key_epoch(std::uint64_t current) {
  return successor_or(current, kKeyEpochInvalid);
}

Result<std::uint64_t, std::string> next_shared_task_generation(std::uint64_t current) {
  return successor_or(current, kSharedTaskGenerationExhausted);
}

}  // namespace qz::remote
