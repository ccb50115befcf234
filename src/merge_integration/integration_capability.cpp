/*
 * Decides whether a capability still matches a ledger row the caller has loaded, and if so returns
 * the receipt facts later decisions need. The refusals run from the capability's own revision
 * through a failed load and a missing row to a finished or differing run; only then is the payload
 * read. The payload cannot make the judgement fail: what it lacks stays at the receipt's defaults.
 */
#include "merge_integration/integration_capability.hpp"

#include <fmt/format.h>

#include "core/app_error.hpp"
#include "core/json/parse.hpp"
#include "storage/records/merge_integration_owners.hpp"

namespace qz::merge_integration {
namespace integration_capability_detail {

// The receipt fields of the run's payload; an unreadable payload reads as
// a run at no phase, which authorizes nothing.
void read_receipt_payload(const std::string& payload_json, MergeIntegrationReceipt& receipt) {
  auto payload = json::parse(payload_json);
  // The receipt keeps the run id, revision and base branch already set from the row; the payload
  // fields stay untouched.
  if (!payload.has_value()) return;
  const auto text = [&](std::string_view key) -> const std::string* {
    const auto* value = payload->find(key);
    return value != nullptr ? value->as_string() : nullptr;
  };
  // Absence collapses to false here, whereas optional_flag keeps it apart: without its key
  // integrationVerified reads false, but checkpointHasChanges reads as nothing, which differs from
  // a stored false.
  const auto flag = [&](std::string_view key) {
    const auto* value = payload->find(key);
    return value != nullptr && value->as_bool().value_or(false);
  };
  const auto optional_text = [&](std::string_view key) -> std::optional<std::string> {
    if (const auto* value = text(key)) return *value;
    return std::nullopt;
  };
  const auto optional_flag = [&](std::string_view key) -> std::optional<bool> {
    const auto* value = payload->find(key);
    return value != nullptr ? value->as_bool() : std::nullopt;
  };
  // Assigned only when present, so a payload without a phase keeps the receipt's initial value.
  if (const auto* phase = text("phase")) receipt.phase = *phase;
  receipt.integrated_source_tip = optional_text("integratedSourceTip");
  receipt.integration_verified = flag("integrationVerified");
  receipt.session_closed = flag("sessionClosed");
  receipt.integration_dispatch_started = optional_flag("integrationDispatchStarted");
  receipt.source_repair_in_progress = optional_flag("sourceRepairInProgress");
  receipt.checkpoint_has_changes = optional_flag("checkpointHasChanges");
  receipt.expected_source_head = optional_text("expectedSourceHead");
  receipt.expected_base_head = optional_text("expectedBaseHead");
  receipt.resolution_tree_sha = optional_text("resolutionTreeSha");
  receipt.checkpoint_index_tree_sha = optional_text("checkpointIndexTreeSha");
  receipt.checkpoint_worktree_tree_sha = optional_text("checkpointWorktreeTreeSha");
  receipt.session_base_tree_sha = optional_text("sessionBaseTreeSha");
}

}  // namespace integration_capability_detail

Result<MergeIntegrationReceipt, std::string> judge_integration_capability(
    const Result<std::optional<storage::MergeIntegrationLedgerRow>>& loaded,
    const MergeIntegrationMutationCapability& capability) {
  // Tested before the loaded row, so a revision of 0 is refused even if the load failed or a row
  // would match it.
  if (capability.expected_revision < 1) return fail(std::string("The supervised integration revision must be at least 1."));
  if (!loaded.has_value()) return fail("Couldn't load supervised integration ownership: " + loaded.error().display());
  if (!loaded->has_value()) {
    return fail(fmt::format("The supervised integration receipt {} no longer exists.", capability.run_id));
  }
  const auto& run = **loaded;
  const bool live = run.status != "completed" && run.status != "cancelled";
  // Every field must match, the paths compared as they are written, without resolving them. A
  // capability for revision 4 is refused once the row stands at 5, even when all else is equal.
  const bool same_identity = run.revision == capability.expected_revision &&
                             run.current_session_id == capability.session_id &&
                             run.project_path == capability.project_path &&
                             run.source_worktree_path == capability.worktree_path &&
                             run.source_branch == capability.source_branch;
  if (!live || !same_identity) {
    // A finished run and a differing identity share this text; when both revisions in it are
    // equal, the cause is the status or one of the other fields.
    return fail(fmt::format("The supervised integration capability is stale or does not own the supplied Git/session "
                            "identity (expected revision {}, live revision {}).",
                            capability.expected_revision, run.revision));
  }
  // These three come from the row's own columns and read_receipt_payload does not write them, so a
  // payload that disagrees cannot change them.
  MergeIntegrationReceipt receipt{.run_id = run.run_id, .revision = run.revision, .base_branch = run.base_branch};
  integration_capability_detail::read_receipt_payload(run.payload_json, receipt);
  return receipt;
}

}  // namespace qz::merge_integration
