#include "session_flows/prompt/integration_capability.hpp"

#include <fmt/format.h>

#include "core/app_error.hpp"
#include "core/json/parse.hpp"
#include "platform/fs/path_identity.hpp"
#include "storage/records/merge_integration_owners.hpp"

namespace qz::session_flows {
namespace integration_capability_detail {

// The run's phase as its payload records it ("state"); empty when absent.
std::string run_state(const std::string& payload_json) {
  auto parsed = json::parse(payload_json);
  if (!parsed.has_value()) return {};
  const json::Value* state = parsed->find("state");
  return state != nullptr && state->is_string() ? *state->as_string() : std::string();
}

}  // namespace integration_capability_detail

Result<void, std::string> check_repair_send_capability(storage::Database& database,
                                                       const MergeIntegrationMutationCapability& capability,
                                                       const std::string& target_session_id) {
  if (capability.expected_revision < 1)
    return fail(std::string("The supervised integration revision must be at least 1."));
  return judge_repair_send_capability(storage::load_merge_integration_run(database, capability.run_id), capability,
                                      target_session_id);
}

Result<void, std::string> judge_repair_send_capability(
    const Result<std::optional<storage::MergeIntegrationLedgerRow>>& stored,
    const MergeIntegrationMutationCapability& capability, const std::string& target_session_id) {
  using namespace integration_capability_detail;
  if (capability.expected_revision < 1)
    return fail(std::string("The supervised integration revision must be at least 1."));
  if (!stored.has_value()) return fail("Couldn't load supervised integration ownership: " + stored.error().display());
  if (!stored->has_value()) {
    return fail(fmt::format("The supervised integration receipt {} no longer exists.", capability.run_id));
  }
  const storage::MergeIntegrationLedgerRow& run = **stored;
  const bool owns = run.status != "completed" && run.status != "cancelled" &&
                    run.revision == capability.expected_revision && run.current_session_id == capability.session_id &&
                    platform::paths_match_normalized(run.project_path, capability.project_path) &&
                    platform::paths_match_normalized(run.source_worktree_path, capability.worktree_path) &&
                    run.source_branch == capability.source_branch;
  if (!owns) {
    return fail(fmt::format("The supervised integration capability is stale or does not own the supplied Git/session "
                            "identity (expected revision {}, live revision {}).",
                            capability.expected_revision, run.revision));
  }
  const std::string state = run_state(run.payload_json);
  if (capability.session_id != target_session_id || (state != "resolving" && state != "verifying")) {
    return fail(std::string("The supervised integration receipt is not at an authorized repair-send boundary."));
  }
  return {};
}

}  // namespace qz::session_flows
