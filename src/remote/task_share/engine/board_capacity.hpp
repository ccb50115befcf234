#pragma once
// How much of its one snapshot a board state fills. A board is carried in a
// single Snapshot frame of at most 196568 plaintext bytes and every task
// (tombstones included) stays in it, so the state can fill up; a change
// that would overflow it must be refused before it is made, or every later
// edit and every inbox application would fail.

#include <cstddef>
#include <string>

#include "core/result.hpp"
#include "remote/task_share/records/board_snapshot.hpp"

namespace qz::remote {

// The length of the snapshot's canonical text, also beyond the frame limit;
// the closed-schema text when the snapshot breaks a rule.
Result<std::size_t, std::string> encoded_board_state_size(const TaskSyncV2Snapshot& snapshot);

// Success while the snapshot still fits its frame; "The shared task board is
// full: ..." with the sizes otherwise.
Result<void, std::string> require_board_capacity(const TaskSyncV2Snapshot& snapshot);

}  // namespace qz::remote
