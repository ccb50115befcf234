#pragma once
// The capability a supervised merge-integration run hands to the repair
// prompts it sends into its own session, and its check before such a prompt
// is sent.

#include <cstdint>
#include <string>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::commands {

struct MergeIntegrationMutationCapability {
  std::string run_id;
  std::string session_id;
  std::string project_path;
  std::string worktree_path;
  std::string source_branch;
  std::int64_t expected_revision = 0;
};

// Proves that the capability still owns its run and that the run stands at a
// repair-send boundary for `target_session_id`. Blocking (database, path
// resolution). Failures, in order: "The supervised integration revision must
// be at least 1."; "Couldn't load supervised integration ownership: {error}";
// "The supervised integration receipt {run} no longer exists."; "The
// supervised integration capability is stale or does not own the supplied
// Git/session identity (expected revision {n}, live revision {m})."; "The
// supervised integration receipt is not at an authorized repair-send
// boundary." (another session, or a run that is neither resolving nor
// verifying).
Result<void, std::string> check_repair_send_capability(storage::Database& database,
                                                       const MergeIntegrationMutationCapability& capability,
                                                       const std::string& target_session_id);

}  // namespace qz::commands

template <>
struct qz::json::RecordTraits<qz::commands::MergeIntegrationMutationCapability> {
  using R = commands::MergeIntegrationMutationCapability;
  static constexpr std::string_view name = "MergeIntegrationMutationCapability";
  static constexpr auto fields =
      std::make_tuple(field("runId", &R::run_id), field("sessionId", &R::session_id),
                      field("projectPath", &R::project_path), field("worktreePath", &R::worktree_path),
                      field("sourceBranch", &R::source_branch), field("expectedRevision", &R::expected_revision));
};
