#pragma once
// Continue, skip and abort of the cherry-pick, revert or rebase that git
// left in progress. Each acts only when the operation in progress is still
// exactly the one the user looked at: its sealed proof (which embeds the
// repository proof, so staging a resolution asks for a fresh read) must
// match in every field. Blocking: call from the blocking pool.

#include <filesystem>

#include "core/result.hpp"
#include "git/expert/sequencer_state.hpp"
#include "git/records/expert_records.hpp"
#include "git/records/git_op_error.hpp"
#include "git/records/git_op_result.hpp"

namespace qz::git {

// The fresh state when its proof equals `expected`; otherwise stalePreview
// "The in-progress Git operation changed after it was reviewed. ...".
Result<GitSequencerState, GitOpError> verify_sequencer_proof(const std::filesystem::path& folder,
                                                             const GitSequencerProof& expected);

Result<GitOpResult, GitOpError> continue_git_sequence(const std::filesystem::path& folder,
                                                      const GitSequencerProof& expected);
// Rebases only.
Result<GitOpResult, GitOpError> skip_git_sequence(const std::filesystem::path& folder,
                                                  const GitSequencerProof& expected);
Result<GitOpResult, GitOpError> abort_git_sequence(const std::filesystem::path& folder,
                                                   const GitSequencerProof& expected);

}  // namespace qz::git
