#pragma once
// A person's decision on an approval. A rejection is stored at once, as the
// interface's. An approval is stored only after the person confirmed the
// exact bound values through the confirmation channel, which the interface
// page cannot answer for itself: the view is read (and, for a merge, the
// frontier previewed), the question asked, and both read again after the
// answer; any change refuses the approval and it stays pending. No lock is
// held while the person decides. The stored decision's "approval.resolved"
// event goes to the interface.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "core/result.hpp"
#include "orchestration/gates/native_approval_prompt.hpp"
#include "orchestration/records/stored_records.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::confirm {
class Confirmer;
}
namespace qz::storage {
class Database;
}

namespace qz::orchestration {

// The decision of `orchestration_resolve_approval`: approvalId, approved,
// decidedBy and note (both optional or null, stored as given).
struct OrchestrationApprovalDecisionInput {
  std::string approval_id;
  bool approved = false;
  std::optional<std::string> decided_by;
  std::optional<std::string> note;
};

// For a merge approval: its writer's branch previewed into the project
// checkout on the blocking pool; nothing for other kinds. "Native merge
// approval has no durable source branch", "Native merge preview task
// failed: {}", or the preview's own message.
boost::asio::awaitable<Result<std::optional<MergeFrontier>, std::string>> preview_native_merge_frontier(
    const NativeApprovalView& view);

// Succeeds once the person confirmed and nothing changed meanwhile; "Native
// orchestration approval was cancelled", "Native orchestration approval
// dialog closed unexpectedly" (also when nobody can be asked),
// "Orchestration approval changed while the native dialog was open; review
// it again", "Merge frontier changed while the native dialog was open;
// review it again", or the store's and the prompt's display texts.
// `database` is the open main database, which outlives every decision.
boost::asio::awaitable<Result<void, std::string>> confirm_native_approval(storage::Database& database,
                                                                          const confirm::Confirmer* confirmer,
                                                                          std::string approval_id);

boost::asio::awaitable<Result<OrchestrationApproval, std::string>> decide_orchestration_approval(
    shell::ApplicationHandle app, storage::Database& database, const confirm::Confirmer* confirmer,
    std::string approval_id, bool approved, std::optional<std::string> decided_by, std::optional<std::string> note);

}  // namespace qz::orchestration

namespace qz::json {

// The array form may stop after `approved`.
template <>
struct RecordTraits<orchestration::OrchestrationApprovalDecisionInput> {
  using R = orchestration::OrchestrationApprovalDecisionInput;
  static constexpr std::string_view name = "ResolveOrchestrationApprovalInput";
  static constexpr auto fields = std::make_tuple(field("approvalId", &R::approval_id), field("approved", &R::approved),
                                                 field("decidedBy", &R::decided_by).with_default(),
                                                 field("note", &R::note).with_default());
};

}  // namespace qz::json
