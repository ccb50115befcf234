#pragma once
// The staged-file identity (read_index_tree_identity) of a live index,
// kept while the index file keeps its mark (git/snapshot/index_file_mark.hpp):
// the same bytes always give the same identity, so a change list read
// again while nobody staged anything asks git nothing about the index.
//
// At most 16 indexes (the oldest goes first). The lock is a leaf of the lock
// order, held for one look-up or insert, never while git runs or a file is
// read.

#include <filesystem>
#include <optional>
#include <string>

#include "git/snapshot/index_file_mark.hpp"

namespace qz::git {

[[nodiscard]] std::optional<std::string> find_index_identity(const std::filesystem::path& index,
                                                             const IndexFileMark& mark);

void keep_index_identity(const std::filesystem::path& index, const IndexFileMark& mark, std::string identity);

}  // namespace qz::git
