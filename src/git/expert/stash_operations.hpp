#pragma once
// Stash writes of a checkout: create, apply, pop and drop. A stash is
// always named by the immutable id of its stash commit; its position in
// the stash list moves as others come and go, so every command lists the
// stashes afresh and acts on the entry with that id. A drop proves before
// and after that exactly that object left the list; a pop whose drop fails
// keeps the entry. Writes hold the repository reservation and check the
// reviewed repository proof first. Blocking: call from the blocking pool.

#include <filesystem>
#include <optional>
#include <string>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "git/changes/git_state_proof.hpp"
#include "git/expert/stash_list.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

struct ExpertStashResult {
  std::string message;
  std::optional<ExpertStashEntry> stash = std::nullopt;  // when it still exists
  GitStateProof proof;                                   // captured after git ran
  friend bool operator==(const ExpertStashResult&, const ExpertStashResult&) = default;
};

// Only a full id, byte for byte, matches (an abbreviated or upper-case one
// never does): invalidName for text that is no id, stalePreview "The
// selected stash changed ..." when no listed stash has it.
Result<ExpertStashEntry, GitOpError> find_stash_by_oid(const std::filesystem::path& folder, const std::string& oid);
Result<void, GitOpError> drop_stash_by_oid(const std::filesystem::path& folder, const std::string& oid);
// On a clean tree; answers the proof captured after the apply.
Result<GitStateProof, GitOpError> apply_stash_by_oid(const std::filesystem::path& folder, const std::string& oid,
                                                     const GitStateProof& expected_proof);

Result<std::vector<ExpertStashEntry>, GitOpError> list_git_stashes(const std::filesystem::path& folder);
Result<ExpertStashResult, GitOpError> create_git_stash(const std::filesystem::path& folder, const std::string& message,
                                                       bool include_untracked, const GitStateProof& expected_proof);
Result<ExpertStashResult, GitOpError> apply_git_stash(const std::filesystem::path& folder, const std::string& oid,
                                                      const GitStateProof& expected_proof);
Result<ExpertStashResult, GitOpError> pop_git_stash(const std::filesystem::path& folder, const std::string& oid,
                                                    const GitStateProof& expected_proof);
Result<ExpertStashResult, GitOpError> drop_git_stash(const std::filesystem::path& folder, const std::string& oid,
                                                     const GitStateProof& expected_proof);

}  // namespace qz::git

namespace qz::json {

template <>
struct RecordTraits<git::ExpertStashResult> {
  using R = git::ExpertStashResult;
  static constexpr std::string_view name = "ExpertStashResult";
  static constexpr auto fields =
      std::make_tuple(field("message", &R::message), field("stash", &R::stash), field("proof", &R::proof));
};

}  // namespace qz::json
