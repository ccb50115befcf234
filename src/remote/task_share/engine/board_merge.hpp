#pragma once
// Merging one operation into a board state. Each changed field is decided on
// its own by last writer wins over (version, writing device, writing
// operation); a task's generation separates its incarnations, so an
// operation made for an earlier one does not touch a later one. A deleted
// task stays in the state with its tombstone set; a restore of its current
// generation brings it back under the next one.

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "remote/task_share/engine/closed_schema.hpp"
#include "remote/task_share/engine/signed_headers.hpp"
#include "remote/task_share/records/operation_records.hpp"

namespace qz::remote {

enum class MergeOutcome : std::uint8_t {
  kApplied,
  kSuperseded,  // nothing changed: unknown task, earlier generation, or every field outranked
};

// Merges `event` into `state` (held exclusively by the caller). The task is
// changed on a working copy that replaces it only after it passed the task
// record check: a failure (the closed-schema text) leaves `state` as it was.
Result<MergeOutcome, std::string> apply_operation_to_state(TaskSyncV2BoardState& state, const TaskSyncV2Event& event);

// An incoming operation's decrypted plaintext accepted against its header
// (parse_operation_plaintext, which runs the operation check) and merged;
// the merge does not check the same event a second time.
Result<MergeOutcome, std::string> accept_operation_into_state(TaskSyncV2BoardState& state, std::string_view plaintext,
                                                              const TaskSyncV2OperationHeader& header);

}  // namespace qz::remote
