#pragma once
// Checks the shared task-board commands make on stored values before they act.
// Failures are plain message strings, as the commands answer with them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::remote {

// The counters of a board's local binding (its shared_task_boards row) that
// the checks read, as stored.
struct BoardBindingCounters {
  std::int64_t membership_generation = 0;
  std::int64_t key_epoch = 0;
  std::int64_t last_server_sequence = 0;
};

// The counters of a board's task_sync_reconstruction_state row, as stored.
struct ReconstructionCounters {
  std::int64_t high_water = 0;
  std::int64_t membership_generation = 0;
  std::int64_t key_epoch = 0;
};

// The inbox cursor to pull from: `when_absent` without a reconstruction state
// (the inbox pull passes 0); the state's high-water mark when all three
// counters equal the binding's; otherwise the mismatch or invalid-cursor
// sentence.
Result<std::uint64_t, std::string> check_reconstruction_against_binding(
    const std::optional<ReconstructionCounters>& state, const BoardBindingCounters& binding,
    std::uint64_t when_absent);

// The `images` and `attachments` texts of a project task.
struct TaskMediaColumns {
  std::string_view images;
  std::string_view attachments;
};

// A task carries media unless both texts are exactly "[]"; no task carries none.
bool task_has_media(const std::optional<TaskMediaColumns>& task);

// Stored counters must be non-negative before use; a negative one is refused
// with the sentence naming it.
Result<std::uint64_t, std::string> binding_key_epoch(std::int64_t stored);
Result<std::uint64_t, std::string> binding_membership_generation(std::int64_t stored);

// Successors of unsigned counters; at the largest value they are refused.
Result<std::uint64_t, std::string> next_membership_generation(std::uint64_t current);
Result<std::uint64_t, std::string> next_key_epoch(std::uint64_t current);
Result<std::uint64_t, std::string> next_shared_task_generation(std::uint64_t current);

}  // namespace qz::remote
