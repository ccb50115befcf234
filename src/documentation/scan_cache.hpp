#pragma once
// The documents earlier scans parsed, kept by the identity of the file they
// came from, so a scan re-reads and re-parses only files that changed since.
// Every command and every prompt's documentation context scans the tree;
// without this each scan reads, hashes and parses the whole corpus again.
//
// A file is known by its device, inode, size and both change times, taken
// without following a link. The atomic replacing write gives every written
// document a new inode; an edit in place moves its change time. A file
// whose change time lies within the last two seconds is never kept: an edit
// within the same tick of a coarse file-system clock could leave all five
// values equal, so only files quiet for longer than any clock tick are
// trusted by identity.
//
// Bounded: a few roots, each up to a total of kMaxCachedBytes of content.
// The lock is a leaf, held only for a look-up or an insertion.

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "documentation/documentation_records.hpp"
#include "platform/fs/file_stamp.hpp"

namespace qz::documentation {

inline constexpr std::size_t kMaxCachedBytes = 64U * 1024U * 1024U;
inline constexpr std::size_t kMaxCachedRoots = 8;

using SharedDocument = std::shared_ptr<const DocumentationDocument>;

// The document parsed from `relative` below `root` when the file still has
// `identity`; null otherwise.
[[nodiscard]] SharedDocument cached_document(const std::string& root, std::string_view relative,
                                             const qz::fs::FileStamp& identity);

// Keeps `document`, parsed from a file with `identity`, unless the file
// changed too recently (against `now`) or the root's share is used up.
void remember_document(const std::string& root, std::string_view relative, const qz::fs::FileStamp& identity,
                       SharedDocument document, std::chrono::system_clock::time_point now);

// After a whole scan: drops what the root holds for files the scan did not
// see, so removed and renamed files do not stay.
void keep_only_scanned(const std::string& root, const std::set<std::string, std::less<>>& scanned);

}  // namespace qz::documentation
