#pragma once
// Free-space admission for a session workspace, and the "lowDiskSpace:"
// message the interface recognises. Blocking (statvfs, git for the root).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "worktree/disk/volume.hpp"

namespace qz::worktree {

// A workspace is never admitted with less free space than this.
inline constexpr std::uint64_t kMinimumWorkspaceBytes = 5'368'709'120ULL;  // 5 GiB

// "lowDiskSpace:" and a compact JSON object: destinationPath,
// availableBytes, requiredBytes, hasEnoughSpace (false), isolation and,
// only when given and not blank, reattachWorktreePath (trimmed).
[[nodiscard]] std::string format_low_disk_space_error(const std::filesystem::path& destination,
                                                      std::string_view isolation, std::uint64_t available,
                                                      std::uint64_t required,
                                                      const std::optional<std::string>& reattach_path);

// Nothing when the volume that will hold the workspace has at least 5 GiB
// free: the reattach path when given, else the project's worktree root
// ("worktree") or the project itself ("shared"). Otherwise the low-space
// message, "isolation must be either `shared` or `worktree`", or the
// measuring failure.
[[nodiscard]] std::optional<std::string> check_workspace_disk_space(
    const std::filesystem::path& project, std::string_view isolation,
    const std::optional<std::string>& reattach_path = std::nullopt,
    const std::optional<std::string>& reattach_branch = std::nullopt);

// Whether an error text says the disk is full (ASCII case ignored).
[[nodiscard]] bool is_disk_full_message(std::string_view text);

// After a failed worktree add: a known admission failure unchanged; else,
// when git's error says the disk is full, a low-space message for the
// worktree path requiring max(5 GiB, available + 1); else nothing. The
// reattach form also names the path as the reattach target.
[[nodiscard]] std::optional<std::string> low_disk_error_after_failed_add(const std::optional<std::string>& admission,
                                                                         std::string_view failure,
                                                                         const std::filesystem::path& worktree_path);
[[nodiscard]] std::optional<std::string> reattach_low_disk_error(const std::optional<std::string>& admission,
                                                                 std::string_view failure,
                                                                 const std::filesystem::path& worktree_path);

// Total bytes below `path`, links counted by their own size and never
// followed; saturates. "Could not inspect {path}: {error}" or "Could not
// read {path}: {error}" at the first failure.
Result<std::uint64_t, std::string> estimate_directory_bytes(const std::filesystem::path& path);

}  // namespace qz::worktree
