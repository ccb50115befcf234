#pragma once
// The private index a listed working tree was last written from
// (listed_worktree_tree.hpp), kept to start the next one of the same
// checkout while its live index stays the same: its entries for the listed
// paths already hold their working-tree blobs and stat data, and its cache
// of subtrees is whole, so after one edit git hashes one file and rebuilds
// the folders above it instead of every listed path and folder again.
//
// It may start only a listing that names again every path it took from the
// working tree (or dropped): every other path must still be the live
// index's. Git compares stat data to the second, so a listed path's entry
// is trusted only while its file keeps the stat data (to the nanosecond) it
// had before and after git read it, and only when that was settled then
// (listed_tree_cache.hpp's rule); git reads every other listed path again
// by content, those new to the listing included. The index is dated from
// the moment before git read the paths.
//
// Kept in memory: one per checkout, at most 8 checkouts of at most 4 MiB
// each (the oldest goes first). The lock is a leaf of the lock order, held
// for one look-up or insert, never while git runs or a file is read.

#include <time.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "git/snapshot/index_file_mark.hpp"
#include "platform/fs/file_stamp.hpp"

namespace qz::git {

// Each path's stat data; nothing for a path with no entry in the work tree.
using PathStamps = std::map<std::string, std::optional<fs::FileStamp>>;

struct ListedIndex {
  std::string bytes = {};
  struct timespec modified = {};            // when git began to read the refreshed paths
  std::vector<std::string> refreshed = {};  // the paths taken from the working tree, in the listing's order
  std::set<std::string> touched = {};       // those and the paths dropped
  bool dropped_staged_new = false;          // whether the ignore rules were asked about staged new paths
  PathStamps stamps = {};                   // the refreshed paths' stat data once git had read them
  std::set<std::string> unsettled = {};     // the refreshed paths whose entry is not to be trusted
};

// The index kept for the checkout at `top_level` while its live index has
// `live`.
[[nodiscard]] std::shared_ptr<const ListedIndex> find_listed_index(const std::filesystem::path& top_level,
                                                                   const IndexFileMark& live);

// Keeps `index` for the checkout while its live index has `live`; an index
// over the size limit is not kept, and the checkout's earlier one goes.
void keep_listed_index(const std::filesystem::path& top_level, const IndexFileMark& live, ListedIndex index);

}  // namespace qz::git
