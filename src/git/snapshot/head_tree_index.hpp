#pragma once
// The tree id of a folder's working state, built in a private index so the
// repository's own index is never touched: HEAD's tree, then `git <args>`
// (for example "add -A -- ."), then "git write-tree".
//
// The private index starts as a copy of the live one brought to HEAD with
// "read-tree -m HEAD": the same tree as a fresh read of HEAD, but with the
// live index's stat data, so unchanged files are not hashed again. The copy
// keeps the live index's modification time, so that entries git must check
// by content stay so; the copy git has checked seeds the next snapshots
// while the live index is unchanged (git/snapshot/index_seed_cache.hpp). It
// lives in the per-user private folder and is removed before returning.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qz::git {

// Nothing when any step fails. Every git run goes through the runner.
[[nodiscard]] std::optional<std::string> write_head_tree_index(const std::filesystem::path& folder,
                                                               const std::vector<std::string>& args);

}  // namespace qz::git
