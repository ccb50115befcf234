#pragma once
// The device's own side of a board: the event of a local change, built from
// the signed counters its binding stores, and the reconstructed board state
// it keeps as the canonical text of a snapshot.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "remote/task_share/engine/closed_schema.hpp"
#include "remote/task_share/records/operation_records.hpp"

namespace qz::remote {

// The stored counters of a board's binding and this device's next sequence.
struct LocalEventCounters {
  std::int64_t membership_generation = 0;
  std::int64_t key_epoch = 0;
  std::int64_t actor_seq = 0;
};

// The event of a local change: negative counters are refused ("The local
// shared-board generation is invalid.", "... key epoch is invalid.", "The
// local task-sync actor sequence is invalid.", in that order), and the event
// must encode as an operation plaintext (the closed-schema text otherwise).
Result<TaskSyncV2Event, std::string> build_local_task_event(std::string_view project, std::string_view device,
                                                            std::string_view op_id, const LocalEventCounters& counters,
                                                            std::string_view op_class, TaskSyncV2EventPayload payload);

// A board's local reconstruction row.
struct ReconstructionRow {
  std::string project;
  std::string state_json;
  std::int64_t high_water = 0;
  std::int64_t membership_generation = 0;
  std::int64_t key_epoch = 0;
};

// The board state the row holds, accepted as a snapshot plaintext against
// the row's own counters and the digest of its text. Negative counters give
// "The local task-sync reconstruction cursor is invalid.", "... generation is
// invalid.", "... key epoch is invalid."; anything else "The local
// task-sync-v2 reconstruction state is invalid.".
Result<TaskSyncV2BoardState, std::string> load_reconstruction_state(const ReconstructionRow& row);

// After this process stored `row`, whose text is the canonical state of
// `state` (canonical_state_bytes): the next load of the same row answers
// `state` without reading the text again. The remembered states are a leaf
// lock (one copy in or out).
void remember_reconstruction_state(ReconstructionRow row, TaskSyncV2BoardState state);

}  // namespace qz::remote
