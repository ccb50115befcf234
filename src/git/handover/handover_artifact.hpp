#pragma once
// Saving a handover document as one new commit on the session branch, on
// top of exactly the commit the user reviewed: the document goes into a new
// file under ".quillarbor/handovers", its blob and a tree built in a private
// index seeded from the reviewed commit, a commit made with "commit-tree"
// and proven to hold only that file, then the branch moved by
// compare-and-swap and the one file added to the real index so the checkout
// shows no change. The user's own changes are never staged and no
// "git commit" runs. Until the branch moves, a failure removes the file.
// Blocking; takes no lock of its own.

#include <filesystem>
#include <string>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

struct HandoverArtifactRequest {
  std::filesystem::path worktree;
  std::string expected_branch;
  std::string expected_head;
  std::string expected_worktree_tree;
  std::string markdown;  // committed byte for byte
};

struct HandoverArtifactCommit {
  std::string relative_path;
  std::string commit_sha;
};

Result<HandoverArtifactCommit, GitOpError> save_handover_artifact(const HandoverArtifactRequest& request);

// The blob id of `markdown`, stored byte for byte (no filters).
Result<std::string, GitOpError> stream_handover_blob(const std::filesystem::path& root, const std::string& markdown);

struct IsolatedHandoverCommit {
  std::string commit;
  std::string tree;
  std::string blob;
  std::string mode;
};

// `parent`'s tree plus the one entry, committed in a private index.
Result<IsolatedHandoverCommit, GitOpError> commit_handover_in_isolated_index(const std::filesystem::path& root,
                                                                             const std::string& parent,
                                                                             const std::string& relative_path,
                                                                             const std::string& blob,
                                                                             const std::string& message);

}  // namespace qz::git

namespace qz::json {

template <>
struct RecordTraits<git::HandoverArtifactCommit> {
  using R = git::HandoverArtifactCommit;
  static constexpr std::string_view name = "HandoverArtifactCommit";
  static constexpr auto fields =
      std::make_tuple(field("relativePath", &R::relative_path), field("commitSha", &R::commit_sha));
};

}  // namespace qz::json
