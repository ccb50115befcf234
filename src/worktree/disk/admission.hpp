#pragma once
// Disk-space admission of a session: every filesystem the session writes to
// must have room before its workspace is created or reused. The destination
// (the project for "shared", the reattached worktree or the isolated
// worktree root for "worktree") needs at least 5 GiB; the project checkout,
// the application data directory and the repository's git common directory
// need 128 MiB each. Requirements on one filesystem are merged by keeping
// the largest, never summed; each filesystem is measured once. Blocking
// (file system and git); keeps no state; callable from any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "worktree/disk/reattach_target.hpp"

namespace qz::worktree {

inline constexpr std::uint64_t kMinimumDestinationBytes = 5'368'709'120ULL;  // 5 GiB
inline constexpr std::uint64_t kSupportVolumeBytes = 134'217'728ULL;         // 128 MiB

// One path the session needs room on (it need not exist yet).
struct VolumeRequirement {
  std::filesystem::path path;
  std::uint64_t required_bytes = 0;
};

// The measured verdict: the destination when every filesystem has room,
// otherwise the limiting filesystem's kept requirement.
struct DiskAdmission {
  std::filesystem::path path;
  std::uint64_t available_bytes = 0;
  std::uint64_t required_bytes = 0;
  bool has_enough_space = false;
};

// The answer of check_session_disk_space.
struct SessionDiskSpaceCheck {
  std::string debug_session_id;
  std::string destination_path;
  std::uint64_t available_bytes = 0;
  std::uint64_t required_bytes = 0;
  bool has_enough_space = false;
};

// How filesystems are identified and measured; tests inject their own.
struct VolumeProbe {
  std::function<Result<std::string, std::string>(const std::filesystem::path&)> identity;
  std::function<Result<std::uint64_t, std::string>(const std::filesystem::path&)> available_bytes;
};
[[nodiscard]] const VolumeProbe& real_volume_probe();

// Steps shared by every caller once the requirement list is known: merge by
// filesystem (the first requirement of a filesystem kept, replaced only by a
// strictly larger one), measure each once, and choose. The limiting
// filesystem among the short ones has the largest required/available ratio
// (exact cross-multiplication, 0 free ranks highest); ties go to the path
// that sorts first. "Disk admission did not produce a limiting volume",
// "Workspace filesystem disappeared during disk admission", or the probe's
// failure.
Result<DiskAdmission, std::string> choose_admission(const std::vector<VolumeRequirement>& requirements,
                                                    std::string_view destination_identity,
                                                    const VolumeProbe& probe);

// The requirement list of a session in a canonical project, then
// choose_admission. Failures: the isolation, worktree root, identity and
// free-space texts, "Application data directory is unavailable for disk
// admission", "Could not resolve the repository's shared Git metadata for
// disk admission: {error}".
Result<DiskAdmission, std::string> measure_admission_volumes(const std::filesystem::path& project,
                                                             std::string_view isolation,
                                                             const std::optional<ReattachTarget>& target,
                                                             std::uint64_t required_bytes,
                                                             const VolumeProbe& probe = real_volume_probe());

// The body of check_session_disk_space: the arguments checked in order (id,
// project, isolation, reattach values), the destination requirement raised
// to 5 GiB, then the measurement. A short volume is an answer, not a failure.
Result<SessionDiskSpaceCheck, std::string> measure_session_disk_space(
    std::string_view debug_session_id, const std::string& project_path, std::string_view isolation,
    const std::optional<std::string>& reattach_worktree_path, const std::optional<std::string>& reattach_branch,
    std::optional<std::uint64_t> required_bytes, const VolumeProbe& probe = real_volume_probe());

// Succeeds when every filesystem the session writes to has room (5 GiB at
// the destination); otherwise the "lowDiskSpace:" text for the limiting
// volume (naming the reattach target's path when there is one) or the
// failure that stopped the measurement.
Result<void, std::string> admit_session_disk_space(const std::filesystem::path& project, std::string_view isolation,
                                                   const std::optional<std::string>& reattach_worktree_path = std::nullopt,
                                                   const std::optional<std::string>& reattach_branch = std::nullopt,
                                                   const VolumeProbe& probe = real_volume_probe());

// "lowDiskSpace:" and a compact JSON object: destinationPath,
// availableBytes, requiredBytes, hasEnoughSpace (false), isolation and,
// only when given and not blank, reattachWorktreePath (trimmed).
[[nodiscard]] std::string low_disk_space_error(const std::filesystem::path& destination, std::string_view isolation,
                                               std::uint64_t available, std::uint64_t required,
                                               const std::optional<std::string>& reattach_path);

}  // namespace qz::worktree

template <>
struct qz::json::RecordTraits<qz::worktree::SessionDiskSpaceCheck> {
  using R = qz::worktree::SessionDiskSpaceCheck;
  static constexpr std::string_view name = "SessionDiskSpaceCheck";
  static constexpr auto fields =
      std::make_tuple(field("debugSessionId", &R::debug_session_id), field("destinationPath", &R::destination_path),
                      field("availableBytes", &R::available_bytes), field("requiredBytes", &R::required_bytes),
                      field("hasEnoughSpace", &R::has_enough_space));
};
