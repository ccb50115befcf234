#pragma once
// The proof, from git itself and not from the agent's report, that a writer
// step changed only the files of its frozen write scope, run before its
// branch is merged into the run's target. The changes are the union of the
// diffs from every merge base of the frozen target and source commits to the
// source; a changed path is in scope only when it equals a scope entry byte
// for byte (an entry never covers the paths below it). A rename counts both
// its paths, a copy its destination, a deletion or type change its path.
//
// It repairs nothing, writes nothing and keeps no state: every git run is a
// read through the hardened runner (hooks, filters and external programs
// off), one after another, each within 10 seconds. Blocking: call from the
// blocking pool.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"
#include "orchestration/plan/write_scope.hpp"

namespace qz::orchestration::proofs {

struct WriterScopeProofInput {
  std::filesystem::path repository;
  std::string source_commit;  // the frozen writer branch tip
  std::string target_commit;  // the frozen target tip
  // Nothing for a broad writer; otherwise normalised scope paths in byte
  // order, each once (as plan::WriteScope holds them).
  std::optional<std::vector<std::string>> write_scope;
};

// The frozen write scope of a writer's WriteScope: nothing when unrestricted.
[[nodiscard]] std::optional<std::vector<std::string>> frozen_write_scope(const plan::WriteScope& scope);

// Success, or the stalePreview error whose message tells the user to
// refresh or re-plan, with the reason in `raw` and, when the writer left its
// scope, the out-of-scope paths in `files`. A broad writer succeeds without
// running git.
Result<void, git::GitOpError> prove_writer_write_scope(const WriterScopeProofInput& input);

}  // namespace qz::orchestration::proofs
