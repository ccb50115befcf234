#pragma once
// Moving debris (a checkout or folder that could not be removed cleanly)
// into the ".trash" folder of the project's worktree root instead of
// deleting it; the garbage collection ages it out after 7 days using the
// millisecond stamp in its name. Blocking (file system).

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace qz::worktree {

inline constexpr const char* kQuarantineFolderName = ".trash";

// Renames `debris` to "<root>/.trash/{name}-{ms}", `now_ms` increased by one
// for each name already taken (at most 64 times). Returns the new path or
// the first failure: "The debris path no longer exists, nothing to
// quarantine: {debris}", "Refusing to quarantine a path outside the managed
// Quillarbor worktree roots: {debris}", "The path is already quarantined
// under {trash}: {debris}", "Couldn't create the quarantine area {area}:
// {error}", "Couldn't find a unique quarantine name for {name} under
// {area}", "Couldn't move the debris into quarantine ({debris} →
// {candidate}): {error}". The debris stays where it was on failure.
Result<std::filesystem::path, std::string> quarantine_worktree_debris(const std::filesystem::path& project,
                                                                     const std::filesystem::path& debris,
                                                                     std::int64_t now_ms);
// The same at the current time.
Result<std::filesystem::path, std::string> quarantine_worktree_debris(const std::filesystem::path& project,
                                                                     const std::filesystem::path& debris);

// Removes the parent of a path just moved away or deleted when it is an
// empty folder inside the managed roots; one level only; never fails.
void remove_empty_managed_parent(const std::filesystem::path& path);

}  // namespace qz::worktree
