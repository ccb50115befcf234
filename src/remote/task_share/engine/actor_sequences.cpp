/*
 * Hands out the numbers of a reserved run one at a time; the enumeration repeats the same step
 * until it answers nothing.
 */
#include "remote/task_share/engine/actor_sequences.hpp"

#include <limits>

namespace qz::remote {

std::string actor_sequence_exhausted_error() { return "Task-sync actor sequence is exhausted."; }

Result<std::optional<std::int64_t>, std::string> next_actor_sequence(ActorSequenceRun& run) {
  if (run.next_offset >= run.count) return std::optional<std::int64_t>();
  // The offset moves on before the checks, so a failed number is used up too. Base 5 with count 2
  // gives 5, 6, then nothing.
  const std::uint64_t offset = run.next_offset++;
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail(std::string("Task-sync sequence offset is invalid."));
  }
  std::int64_t value = 0;
  // Fails past 2^63 - 1 instead of wrapping to a negative number.
  if (__builtin_add_overflow(run.base, static_cast<std::int64_t>(offset), &value)) {
    return fail(actor_sequence_exhausted_error());
  }
  return std::optional<std::int64_t>(value);
}

Result<std::vector<std::int64_t>, std::string> enumerate_actor_sequences(std::int64_t base, std::uint64_t count) {
  ActorSequenceRun run{.base = base, .next_offset = 0, .count = count};
  std::vector<std::int64_t> out;
  while (true) {
    QZ_TRY(std::optional<std::int64_t> next, next_actor_sequence(run));
    if (!next) return out;
    out.push_back(*next);
  }
}

}  // namespace qz::remote
