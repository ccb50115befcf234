#pragma once
// What a removal killed after git moved its checkout into a root's
// ".cleanup-staging" left there (safe_removal.hpp): the checkout, whole or
// partly deleted, still registered with git at its staged place. Nothing
// else ever looks there. The removal had found the checkout disposable
// before it moved it, but had not run all its checks after the move, so
// each entry is decided again:
//   - a checkout whose cleanup proof holds and which holds nothing but
//     tracked content and regenerable files goes, as a session's own sweep
//     removes it;
//   - what git no longer knows as a checkout (its ".git" link went with the
//     deletion), and a checkout whose only changes are deleted tracked files
//     (the deletion was cut off), is moved into the ".trash" folder, which
//     ages it out after 7 days;
//   - anything else (changed or new files: a removal that found them after
//     the move and could not put the checkout back left it there) stays as
//     it is.
// Every outcome is logged under "[worktree-gc]". Checkouts of
// `integration_projects` (canonical paths) are left alone.
//
// Blocking (git, file system, /proc). The caller holds the worktree
// lifecycle lock, and each checkout is decided under its repository's
// mutex, so that no removal of this process is under way there meanwhile.

#include <filesystem>
#include <set>

namespace qz::worktree {

void settle_interrupted_removals(const std::filesystem::path& root,
                                 const std::set<std::filesystem::path>& integration_projects = {});

}  // namespace qz::worktree
