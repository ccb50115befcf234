#pragma once
// Durable questions a run puts to the user, and their answers. A free-form
// approval asks about the run or a step attempt; a bound one (kind step,
// tool or merge) authorizes one exact thing, pinned by its binding key and
// the digest of the whole request, so an answer given for one request can
// never release another. An identical bound request is stored once: asking
// again answers the stored approval, whatever its status, and appends
// nothing. Free-form requests are never merged.
//
// A decision stores who decided and its note as the caller gave them (absent
// stays absent); whether an approval may be approved at all is settled by
// the native confirmation before the store is asked.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "orchestration/records/run_events.hpp"
#include "orchestration/records/stored_records.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

struct RequestOrchestrationApprovalInput {
  std::optional<std::string> id;  // blank or absent: a new random id
  std::string run_id;
  std::optional<std::string> step_id;
  std::optional<std::int64_t> attempt;
  std::optional<std::string> snapshot_sha;
  std::optional<std::string> binding_key;
  std::optional<std::string> command;
  std::optional<std::string> cwd;
  std::optional<std::uint64_t> timeout_ms;
  std::string kind;
  std::string prompt;
};

struct RequestedApproval {
  OrchestrationApproval approval;
  std::optional<OrchestrationEvent> event;  // "approval.requested"; absent for a replay
};

// The cwd is resolved (trimmed, real path bytes, no case or separator
// folding) before the lock, and so are the stored paths a tool approval's
// workspace check compares; if one of those moves before the transaction
// reads it again, the paths are resolved afresh.
Result<RequestedApproval> request_orchestration_approval(storage::Database& database,
                                                         const RequestOrchestrationApprovalInput& input,
                                                         const time::Clock& clock = time::system_clock());

// Oldest request first, then by id; an unknown run has none.
Result<std::vector<OrchestrationApproval>> list_orchestration_approvals(storage::Database& database,
                                                                        std::string_view run_id);

struct ResolveOrchestrationApprovalInput {
  std::string approval_id;
  bool approved = false;
  std::optional<std::string> decided_by;  // stored as the caller gave it
  std::optional<std::string> note;
};

struct ResolvedApproval {
  OrchestrationApproval approval;
  OrchestrationEvent event;  // "approval.resolved"
};

// The run is checked before the approval's own status, so an approval of an
// ended run reports the run.
Result<ResolvedApproval> resolve_orchestration_approval(storage::Database& database,
                                                        const ResolveOrchestrationApprovalInput& input,
                                                        const time::Clock& clock = time::system_clock());

}  // namespace qz::orchestration

namespace qz::json {

// The command's `input`: an object (unknown keys ignored), or an array in
// field order of at least 11 elements, the last field being required.
template <>
struct RecordTraits<orchestration::RequestOrchestrationApprovalInput> {
  using R = orchestration::RequestOrchestrationApprovalInput;
  static constexpr std::string_view name = "RequestOrchestrationApprovalInput";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("runId", &R::run_id), field("stepId", &R::step_id), field("attempt", &R::attempt),
      field("snapshotSha", &R::snapshot_sha), field("bindingKey", &R::binding_key), field("command", &R::command),
      field("cwd", &R::cwd), field("timeoutMs", &R::timeout_ms), field("kind", &R::kind), field("prompt", &R::prompt));
};

}  // namespace qz::json
