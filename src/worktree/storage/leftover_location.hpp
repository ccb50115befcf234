#pragma once
// What occupies a would-be worktree location, and the check that it is free
// before `git worktree add` puts a checkout there. Only an empty directory
// under a managed root is ever removed; everything else is reported and left.
// Blocking (file system and git).

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/io_error.hpp"
#include "core/result.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::worktree {

enum class LeftoverLocationState : std::uint8_t {
  kMissing,                      // nothing there
  kRemovedEmpty,                 // an empty managed directory, just removed
  kPreservedOccupied,            // a file, a link, or a directory with content
  kPreservedLiveWorktree,        // a registered linked worktree
  kPreservedOutsideManagedRoot,  // a directory under no managed root
};

// "Missing", "RemovedEmpty", "PreservedOccupied", ...
[[nodiscard]] std::string_view leftover_state_name(LeftoverLocationState state);
[[nodiscard]] bool is_preserved(LeftoverLocationState state);

// Looks at the location without following a link at it. The only change it
// makes: an empty directory under a managed root is removed (rmdir).
Result<LeftoverLocationState, IoError> inspect_leftover_location(const std::filesystem::path& location);

// Success for Missing and RemovedEmpty. An inspection failure: kind unknown,
// "Couldn't safely inspect a leftover workspace directory. Nothing was
// deleted."; a preserved state: kind dirtyTree, "The isolated workspace
// location already exists. Quillarbor kept it unchanged.", raw
// "Preserved {path} ({state})".
Result<void, git::GitOpError> ensure_worktree_location_free(const std::filesystem::path& location);

}  // namespace qz::worktree
