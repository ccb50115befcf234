#pragma once
// HEAD's facts as the change list reads them without a git run where it
// can: a signature of the files HEAD is read from, which moves whenever
// HEAD may have moved, and the subject of a commit, kept per commit (a
// commit never changes).
//
// The subject cache holds at most 64 commits; its lock is a leaf of the lock
// order, held for one look-up or insert, never while git runs.

#include <filesystem>
#include <optional>
#include <string>

#include "git/paths/repository_layout.hpp"

namespace qz::git {

// The stamps (inode, size, modification and change times) and content of
// the checkout's HEAD file, and the stamps of the branch file it names and
// of packed-refs (git replaces each by renaming a new file over it).
// Nothing when the refs are not kept in such files.
[[nodiscard]] std::optional<std::string> head_files_signature(const RepositoryLayout& layout);

// The subject line of `commit` (git log -1 --format=%s, trimmed); nothing
// when it is empty or git cannot say. Blocking (may run git).
[[nodiscard]] std::optional<std::string> commit_subject(const std::filesystem::path& folder,
                                                        const RepositoryLayout& layout, const std::string& commit);

}  // namespace qz::git
