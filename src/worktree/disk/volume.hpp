#pragma once
// Where a path's bytes would land: the nearest existing ancestor of a path
// that may not exist yet, the free bytes this user may still write on its
// filesystem, and a name for that filesystem so that several paths on one
// filesystem are measured and merged once. Blocking (stat, statvfs, one
// read of /proc/self/mountinfo); stateless, callable from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::worktree {

// The canonical path itself when it exists (links followed), else of the
// nearest ancestor that can be read; a component that cannot be read for
// any reason is skipped like a missing one. Failures: "Disk-space
// destination has no accessible filesystem ancestor: {path}", "Could not
// resolve disk-space destination {ancestor}: {error}".
Result<std::filesystem::path, std::string> nearest_existing_ancestor(const std::filesystem::path& path);

// Free bytes available to this user (statvfs f_bavail × f_frsize) on the
// filesystem of the nearest existing ancestor; 0 is an answer, not an
// error. "Could not inspect free space at {ancestor}: {error}".
Result<std::uint64_t, std::string> available_disk_space(const std::filesystem::path& path);

// "dev:<major>:<minor>" of the filesystem holding the nearest existing
// ancestor: equal for two paths exactly when they lie on one filesystem.
// "Could not identify the filesystem mount for {ancestor}: {error}".
Result<std::string, std::string> filesystem_identity(const std::filesystem::path& path);

// The mount point of the filesystem holding the nearest existing ancestor,
// from /proc/self/mountinfo (the path messages name for a volume).
// "Could not identify the filesystem mount for {ancestor}: {error}",
// "Could not identify the filesystem for {ancestor}".
Result<std::filesystem::path, std::string> filesystem_mount_path(const std::filesystem::path& path);

// The deepest mount point in `mountinfo` (the text of a mountinfo file) of
// device `major`:`minor` that contains the canonical `path`; nothing when
// no line fits. Octal escapes of the mount field ("\040") are decoded.
[[nodiscard]] std::optional<std::string> mount_point_in_mountinfo(std::string_view mountinfo, unsigned major,
                                                                  unsigned minor, std::string_view path);

}  // namespace qz::worktree
