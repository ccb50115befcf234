#pragma once
// "git add" refuses a nested repository that has no commit yet ("'x/' does
// not have a commit checked out"): the entry it would add names a commit.
// git status lists such a folder as one untracked entry ("? x/"), and a
// snapshot of the working tree names it the same way, by one entry of its
// own, so that the rest of the working tree keeps an identity: a gitlink at
// the folder's path holding the tree id of the nested repository's own
// working files (its own "add -A" snapshot; a digest of it cut to the
// outer ids' length when the two repositories hash differently). A change
// inside the folder
// that its own status would show changes the identity, and the entry is
// neither a plain folder with those files nor a committed nested
// repository (a gitlink to its HEAD commit). git could not commit such a
// tree: it is an identity, never a tree to commit.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::git {

struct UncommittedNestedRepository {
  std::string path;  // from the outer work tree's root, without the trailing "/"
  std::string tree;  // the tree id of its own working files
};

// The nested repositories without a commit among the "? x/" records of a
// "git status --porcelain=v2 -z" listing of the work tree rooted at
// `top_level`, each with the tree id of its working files. Nothing when the
// tree of one of them cannot be made. Blocking (runs git).
[[nodiscard]] std::optional<std::vector<UncommittedNestedRepository>> read_uncommitted_nested_repositories(
    const std::filesystem::path& top_level, std::string_view status_output);

}  // namespace qz::git
