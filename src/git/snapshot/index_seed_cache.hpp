#pragma once
// Private index seeds that git has already checked. A snapshot's private
// index starts as a copy of the live index brought to HEAD ("git read-tree
// -m HEAD"); an entry changed in the same second as the index that records
// it ("racily clean") makes git read that file's content again, and keeps
// making it do so for as long as the live index is not rewritten, which a
// read that takes no optional lock never does. Once git has written the
// private copy it has checked those entries, so the copy, with its own
// modification time, seeds the next snapshots as well while the live index
// stays the same file (device, inode, size, modification and change times).
//
// A whole-tree snapshot taken through the repository's filters ("add -A"
// with them on) keeps what it wrote too: the private index after git has
// hashed the working tree's files through the filters, with their stat data
// and its own modification time, like the index a user's "git add -A"
// leaves. The next such snapshot of the same checkout starts from it while
// the live index and HEAD are the ones it came from, so git runs the
// filters only for the files changed since, or changed in the same second
// as that index (git's own rule for the user's index). No snapshot with the
// filters off starts from it: its entries hold files in their clean form.
//
// Kept in memory per live index: at most 16 seeds of each kind of at most
// 4 MiB each (the oldest goes first). The lock is a leaf of the lock order,
// held for one look-up or insert, never while git runs or a file is read.

#include <time.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/fs/file_stamp.hpp"

namespace qz::git {

// The index file's bytes and the modification time git's checks count from.
struct IndexSeed {
  std::string bytes;
  struct timespec modified = {};
};

// The stamp of the file at `index`, what identifies the live index a seed was
// made from: nothing when it is not a regular file (a link is not followed)
// or cannot be stat'ed.
[[nodiscard]] std::optional<qz::fs::FileStamp> stamp_index_file(const std::filesystem::path& index);

// The seed kept for the live index at `live` while it still has `stamp`.
[[nodiscard]] std::shared_ptr<const IndexSeed> find_index_seed(const std::filesystem::path& live,
                                                              const qz::fs::FileStamp& stamp);

// Keeps `seed` for the live index at `live` as it was when stamped (a seed
// over the size limit is not kept).
void keep_index_seed(const std::filesystem::path& live, const qz::fs::FileStamp& stamp, IndexSeed seed);

// The index a whole-tree snapshot through the filters wrote, kept for the
// live index at `live` while it still has `stamp` and HEAD is still the
// commit `head`.
[[nodiscard]] std::shared_ptr<const IndexSeed> find_filtered_index_seed(const std::filesystem::path& live,
                                                                       const qz::fs::FileStamp& stamp,
                                                                       const std::string& head);

void keep_filtered_index_seed(const std::filesystem::path& live, const qz::fs::FileStamp& stamp,
                              const std::string& head, IndexSeed seed);

}  // namespace qz::git
