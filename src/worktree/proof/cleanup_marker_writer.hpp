#pragma once
// Publishing a small marker file durably, exclusively and without following
// a link: the cleanup-safety proof of a new worktree and the cleanup-hazard
// marker that terminals leave in a checkout use this one writer. Blocking.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::worktree {

// What a marker that could not be made durable is overwritten with, so that
// it never reads back as valid (25 bytes with the line feed).
inline constexpr std::string_view kUndurableMarkerContent = "invalid-undurable-marker\n";

// Creates `path` exclusively (0600, a link at its name refused), writes all
// of `content`, fsyncs the file and then its folder. Failure texts:
// "Cleanup-safety marker has no parent directory: {path}", "Could not create
// cleanup-safety marker {path}: {error}" (also when it exists), "Could not
// inspect cleanup-safety marker {path}: {error}", "Cleanup-safety marker is
// not a regular file: {path}", "Could not durably write cleanup-safety
// marker {path}: {error}", and "Could not durably publish cleanup-safety
// marker {path}: {error}" when the folder cannot be flushed (the file is then
// poisoned with kUndurableMarkerContent).
Result<void, std::string> write_cleanup_safety_marker(const std::filesystem::path& path, std::string_view content);

}  // namespace qz::worktree
