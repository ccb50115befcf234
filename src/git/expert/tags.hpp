#pragma once
// The tags of a checkout: listing with a proof, and the guarded create,
// delete and push of one tag. Every write holds the repository reservation,
// re-checks what was reviewed (the proof, the tag entry as listed, or the
// remote configuration proof) and reads the tag back before it reports
// success. Blocking: call from the blocking pool.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "git/changes/git_state_proof.hpp"
#include "git/records/expert_records.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

struct GitTagListResult {
  std::vector<GitTagEntry> tags;
  GitStateProof proof;
};

struct GitTagOperationResult {
  std::string message;
  std::optional<GitTagEntry> tag = std::nullopt;  // absent after a delete
  GitStateProof proof;
};

struct CreateTagRequest {
  std::string name;
  ExpertRefTarget target;
  GitTagKind kind = GitTagKind::kLightweight;
  std::optional<std::string> annotation = std::nullopt;
};

// The tags in ref-name order, from the first 500 lines of git's listing.
// unknown "Couldn't list repository tags." when git fails.
Result<std::vector<GitTagEntry>, GitOpError> list_repository_tags(const std::filesystem::path& folder);

// The listing between two captures that agree (at most three attempts).
Result<GitTagListResult, GitOpError> list_git_tags(const std::filesystem::path& folder);

// The trimmed text: refused (invalidName "The <label> is empty or too
// long.") when empty and not allowed, beyond 8192 bytes, or holding NUL.
Result<std::string, GitOpError> validate_git_message_text(std::string_view text, std::string_view label,
                                                          bool allow_empty);

Result<GitTagOperationResult, GitOpError> create_git_tag(const std::filesystem::path& folder,
                                                         const CreateTagRequest& request,
                                                         const GitStateProof& expected);

// Deletes the ref only while it still names the reviewed object.
Result<GitTagOperationResult, GitOpError> delete_git_tag(const std::filesystem::path& folder,
                                                         const GitTagEntry& expected_tag,
                                                         const GitStateProof& expected);

// Pushes without force, then asks the remote for the tag: success only when
// it reports the reviewed object.
Result<GitTagOperationResult, GitOpError> push_git_tag(const std::filesystem::path& folder,
                                                       const std::string& remote_name,
                                                       const GitTagEntry& expected_tag,
                                                       const RemoteConfigProof& expected);

}  // namespace qz::git

namespace qz::json {

template <>
struct RecordTraits<git::GitTagListResult> {
  using R = git::GitTagListResult;
  static constexpr std::string_view name = "GitTagListResult";
  static constexpr auto fields = std::make_tuple(field("tags", &R::tags), field("proof", &R::proof));
};

template <>
struct RecordTraits<git::GitTagOperationResult> {
  using R = git::GitTagOperationResult;
  static constexpr std::string_view name = "GitTagOperationResult";
  static constexpr auto fields =
      std::make_tuple(field("message", &R::message), field("tag", &R::tag), field("proof", &R::proof));
};

}  // namespace qz::json
