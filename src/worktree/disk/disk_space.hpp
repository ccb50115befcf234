#pragma once
// Reading a failed git worktree command as a full disk, and the size of a
// folder tree. Blocking.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "worktree/disk/admission.hpp"
#include "worktree/disk/volume.hpp"

namespace qz::worktree {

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
Result<std::uint64_t, std::string> directory_tree_bytes(const std::filesystem::path& path);

}  // namespace qz::worktree
