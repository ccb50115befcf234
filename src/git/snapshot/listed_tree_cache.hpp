#pragma once
// Working-tree ids taken from a status listing (listed_worktree_tree.hpp),
// kept so that a listing read again of an unchanged checkout asks git for
// no private index. The tree follows from the live index, the listing and
// the content of the listed paths; the key holds the live index's mark, a
// digest of the listing's path records, and the stat data of every listed
// path. A path changed within the last moments (one tick of the file
// system's clock, with a wide margin; seconds for a time of whole seconds)
// could change again without its stat data showing it ("racily clean"): a
// listing with one is not kept.
//
// At most 16 checkouts, one tree each. The lock is a leaf of the lock order,
// held for one look-up or insert, never while git runs or a file is read.

#include <time.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/snapshot/index_file_mark.hpp"

namespace qz::git {

struct ListedTreeKey {
  std::string top_level;
  std::optional<IndexFileMark> index;
  std::string listing_digest;  // the records and the listed paths' stat data
  friend bool operator==(const ListedTreeKey& a, const ListedTreeKey& b) {
    return a.top_level == b.top_level && a.index == b.index && a.listing_digest == b.listing_digest;
  }
};

// The key of a listing whose paths (relative to `top_level`) are `paths`;
// nothing when the live index cannot be marked though it exists, or a
// listed path changed too recently to be trusted by its stat data.
[[nodiscard]] std::optional<ListedTreeKey> listed_tree_key(const std::filesystem::path& top_level,
                                                           const std::filesystem::path& index_file,
                                                           std::string_view status_output,
                                                           const std::vector<std::string>& paths);

[[nodiscard]] std::optional<std::string> find_listed_tree(const ListedTreeKey& key);

void keep_listed_tree(const ListedTreeKey& key, std::string tree);

// Whether a file's time is far enough before `now` that a later write could
// not leave the file with that time (the rule above).
[[nodiscard]] bool file_time_settled(const struct timespec& time, const struct timespec& now);

}  // namespace qz::git
