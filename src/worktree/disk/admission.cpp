/*
 * Decides whether a session's filesystems have enough free space and words the refusal when they
 * do not. Both session entry points canonicalise the project, normalise the isolation and validate
 * the reattach target before measure_admission_volumes builds the requirement list.
 * choose_admission then merges that list by filesystem identity, measures free space and picks the
 * volume to report. The probe is passed through the whole path, so one call identifies and
 * measures volumes by the same means.
 */
#include "worktree/disk/admission.hpp"

#include <map>

#include <fmt/core.h>

#include "core/json/writer.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/worktrees/checkout_location.hpp"
#include "platform/dirs/app_paths.hpp"
#include "worktree/disk/cleanup_paths.hpp"
#include "worktree/disk/reattach_validation.hpp"
#include "worktree/disk/session_arguments.hpp"
#include "worktree/disk/volume.hpp"
#include "worktree/storage/worktree_layout.hpp"

namespace qz::worktree {
namespace admission_detail {

// One filesystem during the choice: its identity, the single requirement kept for it, and the free
// bytes, which stay 0 until the measuring loop fills them in.
struct VolumeCheck {
  std::string filesystem_id;
  VolumeRequirement kept;
  std::uint64_t available_bytes = 0;
};

// a.required / a.available > b.required / b.available, compared without
// dividing: 128-bit products of 64-bit counts cannot overflow.
bool is_more_constrained(const VolumeCheck& a, const VolumeCheck& b) {
  // For example, needing 5 GiB with 1 GiB free (ratio 5) outranks needing 128 MiB with 64 MiB free
  // (ratio 2). With 0 bytes free on one side, the other side's product becomes 0, so the full
  // volume ranks first without a division by zero; two full volumes compare equal.
  __extension__ using Wide = unsigned __int128;
  const Wide left = static_cast<Wide>(a.kept.required_bytes) * b.available_bytes;
  const Wide right = static_cast<Wide>(b.kept.required_bytes) * a.available_bytes;
  return left > right;
}

// Expects isolation already normalised, because the comparison with "shared" is exact and any
// other value is treated as isolated. A reattach target takes precedence over the worktree root,
// which is therefore not resolved when a target is given.
Result<std::filesystem::path, std::string> destination_of(const std::filesystem::path& project,
                                                          std::string_view isolation,
                                                          const std::optional<ReattachTarget>& target) {
  if (isolation == "shared") return project;
  if (target) return std::filesystem::path(target->path);
  auto root = resolve_worktree_root(project);
  if (!root) return fail(std::string("There is no home folder for isolated workspaces: set HOME or QUILLARBOR_HOME"));
  return std::move(*root);
}

}  // namespace admission_detail

const VolumeProbe& real_volume_probe() {
  // Built once, on first use, and kept for the life of the process, so the returned reference
  // stays valid for the default arguments that bind to it.
  static const VolumeProbe kProbe{.identity = [](const std::filesystem::path& path) { return filesystem_identity(path); },
                                  .available_bytes =
                                      [](const std::filesystem::path& path) { return available_disk_space(path); }};
  return kProbe;
}

Result<DiskAdmission, std::string> choose_admission(const std::vector<VolumeRequirement>& requirements,
                                                    std::string_view destination_identity,
                                                    const VolumeProbe& probe) {
  using admission_detail::VolumeCheck;
  std::vector<VolumeCheck> checks;
  for (const auto& requirement : requirements) {
    // An identity that cannot be read ends the admission: without it the requirement could not be
    // assigned to a volume.
    QZ_TRY(std::string id, probe.identity(requirement.path));
    auto same = std::ranges::find(checks, id, &VolumeCheck::filesystem_id);
    if (same == checks.end()) {
      checks.push_back(VolumeCheck{std::move(id), requirement, 0});
    } else if (requirement.required_bytes > same->kept.required_bytes) {
      // The path is replaced along with the size, so a verdict names the path whose requirement
      // was kept. On equal sizes the earlier path stays, which makes the order of the list
      // significant.
      same->kept = requirement;
    }
  }
  for (auto& check : checks) {
    // Measuring waits until merging is done. With the destination, project and data directory on
    // one disk, only one measurement is made, through the kept path, and 5 GiB is asked for rather
    // than 5 GiB plus twice 128 MiB.
    QZ_TRY(check.available_bytes, probe.available_bytes(check.kept.path));
  }
  const VolumeCheck* limiting = nullptr;
  bool any_short = false;
  for (const auto& check : checks) {
    // Free space exactly equal to the requirement is enough.
    if (check.available_bytes >= check.kept.required_bytes) continue;
    any_short = true;
    // The second comparison, with the sides swapped, establishes a tie: neither ratio is larger.
    // Only then does the path order decide, so the result does not depend on the order of the
    // requirements.
    if (limiting == nullptr || admission_detail::is_more_constrained(check, *limiting) ||
        (!admission_detail::is_more_constrained(*limiting, check) && check.kept.path < limiting->kept.path)) {
      limiting = &check;
    }
  }
  if (any_short) {
    if (limiting == nullptr) return fail(std::string("Disk admission did not produce a limiting volume"));
    return DiskAdmission{limiting->kept.path, limiting->available_bytes, limiting->kept.required_bytes, false};
  }
  // The look-up goes by identity, not path, since the destination's entry may have been kept under
  // another path on the same filesystem.
  auto destination = std::ranges::find(checks, destination_identity, &VolumeCheck::filesystem_id);
  if (destination == checks.end()) return fail(std::string("Workspace filesystem disappeared during disk admission"));
  return DiskAdmission{destination->kept.path, destination->available_bytes, destination->kept.required_bytes, true};
}

Result<DiskAdmission, std::string> measure_admission_volumes(const std::filesystem::path& project,
                                                             std::string_view isolation,
                                                             const std::optional<ReattachTarget>& target,
                                                             std::uint64_t required_bytes, const VolumeProbe& probe) {
  QZ_TRY(const std::string normalized, normalized_isolation(isolation));
  QZ_TRY(const auto destination, admission_detail::destination_of(project, normalized, target));
  // Identified separately from the pass in choose_admission, so that the destination's entry can
  // be found again after merging. If the identity changes between the two reads, the look-up there
  // fails instead of reporting another volume.
  QZ_TRY(const std::string destination_id, probe.identity(destination));
  const auto data_dir = platform::resolve_app_paths().data;
  if (!data_dir) return fail(std::string("Application data directory is unavailable for disk admission"));
  // The destination goes first, so it keeps its entry against support paths on the same filesystem
  // unless one of them needs strictly more. Both callers in this file ask for at least 5 GiB here,
  // well above the support size.
  std::vector<VolumeRequirement> requirements{
      {destination, required_bytes}, {project, kSupportVolumeBytes}, {*data_dir, kSupportVolumeBytes}};
  auto common = git::resolve_git_common_dir(project);
  if (common) {
    // The common directory of a linked worktree can lie on another volume than the checkout, hence
    // its own requirement.
    requirements.push_back({std::move(*common), kSupportVolumeBytes});
  } else if (git::git_stdout_trimmed(project, {"rev-parse", "--is-inside-work-tree"}) == "true") {
    return fail(fmt::format("Could not resolve the repository's shared Git metadata for disk admission: {}",
                            common.error()));
  }
  return choose_admission(requirements, destination_id, probe);
}

Result<SessionDiskSpaceCheck, std::string> measure_session_disk_space(
    std::string_view debug_session_id, const std::string& project_path, std::string_view isolation,
    const std::optional<std::string>& reattach_worktree_path, const std::optional<std::string>& reattach_branch,
    std::optional<std::uint64_t> required_bytes, const VolumeProbe& probe) {
  QZ_TRY(std::string id, parse_debug_session_id(debug_session_id));
  QZ_TRY(const auto project, canonical_existing_directory(project_path, "projectPath"));
  QZ_TRY(const std::string normalized, normalized_isolation(isolation));
  QZ_TRY(const auto target, validate_reattach_target(project, normalized, reattach_worktree_path, reattach_branch));
  // A caller can raise the minimum but not lower it: a request for 1 GiB or none at all becomes 5
  // GiB, while 8 GiB stays 8 GiB.
  const std::uint64_t requirement = std::max(required_bytes.value_or(0), kMinimumDestinationBytes);
  QZ_TRY(const auto admission, measure_admission_volumes(project, normalized, target, requirement, probe));
  // Path names on Linux are arbitrary bytes, so the path is converted to valid UTF-8 before it
  // goes into a text record.
  return SessionDiskSpaceCheck{std::move(id), to_valid_utf8(admission.path.native()), admission.available_bytes,
                               admission.required_bytes, admission.has_enough_space};
}

// Works like measure_session_disk_space, but with the fixed minimum and no session id, and turns a
// short volume into a failure.
Result<void, std::string> admit_session_disk_space(const std::filesystem::path& project, std::string_view isolation,
                                                   const std::optional<std::string>& reattach_worktree_path,
                                                   const std::optional<std::string>& reattach_branch,
                                                   const VolumeProbe& probe) {
  QZ_TRY(const auto canonical, canonical_existing_directory(project, "projectPath"));
  QZ_TRY(const std::string normalized, normalized_isolation(isolation));
  QZ_TRY(const auto target, validate_reattach_target(canonical, normalized, reattach_worktree_path, reattach_branch));
  QZ_TRY(const auto admission, measure_admission_volumes(canonical, normalized, target, kMinimumDestinationBytes, probe));
  if (admission.has_enough_space) return {};
  std::optional<std::string> reattach_path;
  // The path comes from the validated target, not from the raw argument, so the error names the
  // checkout that was actually considered.
  if (target) reattach_path = target->path;
  return fail(low_disk_space_error(admission.path, normalized, admission.available_bytes, admission.required_bytes,
                                   reattach_path));
}

std::string low_disk_space_error(const std::filesystem::path& destination, std::string_view isolation,
                                 std::uint64_t available, std::uint64_t required,
                                 const std::optional<std::string>& reattach_path) {
  // The prefix stands outside the JSON, so a reader has to strip it before parsing the rest.
  std::string out = "lowDiskSpace:";
  json::Writer writer(out);
  writer.begin_object();
  writer.key("destinationPath");
  writer.string(to_valid_utf8(destination.native()));
  writer.key("availableBytes");
  writer.integer(available);
  writer.key("requiredBytes");
  writer.integer(required);
  writer.key("hasEnoughSpace");
  writer.boolean(false);
  writer.key("isolation");
  writer.string(isolation);
  if (reattach_path && !is_blank(*reattach_path)) {
    writer.key("reattachWorktreePath");
    writer.string(trim_white_space(*reattach_path));
  }
  writer.end_object();
  return out;
}

}  // namespace qz::worktree
