#pragma once
// The writer merge fence: whether a writer attempt's branch may be merged
// at one merge snapshot (source SHA, target SHA, target branch), decided
// from the frozen plan and durable rows alone. Every gate that must judge
// this writer needs a passing durable verdict for exactly this attempt and
// snapshot and the backend evidence behind it; the merge approvals the plan
// and the policy ask for must be granted for this snapshot. Reads only, on
// the caller's connection inside its immediate transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "orchestration/records/frozen_plan.hpp"
#include "orchestration/records/row_reads.hpp"
#include "orchestration/records/stored_records.hpp"

namespace qz::storage {
class Connection;
}

namespace qz::orchestration {

struct OrchestrationRun;

struct MergeSnapshot {
  std::string_view source_sha;
  std::string_view target_sha;
  std::string_view target_branch;
};

// The writer's frozen write scope (sorted, each path once), absent for a
// writer free inside its own worktree or a plan of an older schema.
Result<std::optional<std::vector<std::string>>> check_writer_merge_fence(storage::Connection& connection,
                                                                         const OrchestrationRun& run,
                                                                         const AttemptKey& writer,
                                                                         const MergeSnapshot& snapshot);

// Any approved decision of exactly this kind, binding and snapshot.
Result<std::optional<OrchestrationApproval>> read_merge_fence_approval(storage::Connection& connection,
                                                                       const AttemptKey& attempt, std::string_view kind,
                                                                       std::string_view binding_key,
                                                                       std::string_view snapshot_sha);

// The passing result of the command gate's approved exact grant at the
// snapshot commit.
Result<json::Value> check_fence_command_evidence(storage::Connection& connection, const AttemptKey& attempt,
                                                 const json::Value& gate, std::string_view snapshot_sha);

// The passing result of the gate's review at exactly the snapshot: success
// true and no error reported beside it.
Result<json::Value> check_fence_review_evidence(storage::Connection& connection, const AttemptKey& attempt,
                                                std::string_view gate_id, const MergeSnapshot& snapshot);

// The run policy's boolean, else the frozen plan's /policy one, else false.
[[nodiscard]] bool read_policy_flag(const OrchestrationRun& run, std::string_view key);

}  // namespace qz::orchestration
