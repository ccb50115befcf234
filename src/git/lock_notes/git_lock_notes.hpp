#pragma once
// Git's own lock files that the core creates in a repository itself: the
// index's `index.lock` around a published index (index/index_lock.hpp) and
// the checkout's `HEAD.lock` of a guarded transaction
// (checkout_lock/checkout_identity_lock.hpp). While such a file exists git
// refuses every command that writes the index or moves HEAD, so one that a
// kill left behind would stop the user's own `git add` and `git commit`
// until they found it and removed it by hand.
//
// Before the core creates such a lock it notes the lock's path and the bytes
// it writes into it, durably, in a note of its own in "<data>/git-locks/";
// once the lock is gone again the note goes. At the next start a noted lock
// is removed while it is still the core's: a regular file, empty or holding
// exactly the noted bytes, last changed before that start, and open in no
// process (git keeps its own lock open for as long as it holds it).
// Anything else at that path is left alone. Blocking (files, /proc).

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::git {

// Writes the note of `lock` holding `content` into the data folder of this
// process and answers the note's path; nothing when the process has no data
// folder (no start would look for it). Failure: "Couldn't note {lock}:
// {error}".
Result<std::optional<std::filesystem::path>, std::string> note_git_lock(const std::filesystem::path& lock,
                                                                        std::string_view content);

// Removes a note once its lock is gone; silent. A note that stays names a
// lock the next start finds gone, or no longer as the core wrote it.
void clear_git_lock_note(const std::optional<std::filesystem::path>& note);

// For the start, before any command runs: removes each noted lock that is
// still the core's, then its note, and reports each lock removed or left to
// `err`. A lock some process has open keeps its note for the next start.
void release_interrupted_git_locks(const std::filesystem::path& data_dir, std::FILE* err);

}  // namespace qz::git
