#pragma once
// Moving exactly one reviewed hunk of one file between the working tree and
// the staged-file selection: `stage_git_hunk` applies a hunk of the
// unstaged side to the index, `unstage_git_hunk` takes a hunk of the staged
// side back out.
//
// The caller names the file, the hunk id it was shown and the proof it saw.
// Under the repository reservation the action re-reads the changes and the
// diff, finds the one hunk with that id, refuses when anything moved, builds
// the new index in a private copy and publishes it under `index.lock` with
// compare-and-swap checks; after publication it verifies HEAD, the working
// tree and the published index, and any failure there rolls the index back
// unless another writer replaced it meanwhile. Up to the publication the
// live index is never written.
//
// Blocking (git, file system, a lock that waits without limit): run from
// the blocking pool.

#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "git/changes/git_state_proof.hpp"
#include "git/records/git_op_error.hpp"
#include "git/records/git_op_result.hpp"

namespace qz::git {

// `stage` true applies the hunk forwards to the index, false in reverse.
// Success: "Staged one hunk in {path}." / "Unstaged one hunk in {path}."
// with the new HEAD and branch; failures are GitOpError values whose texts
// say whether the staged-file selection changed.
Result<GitOpResult, GitOpError> run_hunk_action(const std::filesystem::path& repo, const std::string& path,
                                                const std::string& hunk_id, const GitStateProof& expected_proof,
                                                bool stage);

}  // namespace qz::git
