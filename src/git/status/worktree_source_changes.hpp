/*
 * Holds the result of inspecting a folder and describes how it is written as JSON. A
 * WorktreeSourceChanges carries the list of single changes next to counts that may exceed the
 * list's length, plus optional commit, branch and snapshot values. The trait specializations at
 * the end tie enumerators and members to their JSON names, so a new enumerator or member needs an
 * entry there as well.
 */
#pragma once
// What a project folder's working state is: every changed and untracked
// file below it, and the identities of the moment they were read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/enum_codec.hpp"
#include "core/json/record.hpp"

namespace qz::git {

enum class WorktreeSourceChangeKind : std::uint8_t { kTracked, kUntracked };

// What happened to the path. Untracked files have their own value here besides their kind, so both
// fields must be set together for them.
enum class WorktreeSourceChangeStatus : std::uint8_t {
  kModified,
  kAdded,
  kDeleted,
  kRenamed,
  kCopied,
  kTypeChanged,
  kUnmerged,
  kUntracked,
};

struct WorktreeSourceChange {
  std::string path;  // relative to the inspected folder, "/"-separated
  // Left out of the JSON when there is no value.
  std::optional<std::string> previous_path = std::nullopt;
  WorktreeSourceChangeKind kind = WorktreeSourceChangeKind::kTracked;
  WorktreeSourceChangeStatus status = WorktreeSourceChangeStatus::kModified;
  bool staged = false;
  bool unstaged = false;
  friend bool operator==(const WorktreeSourceChange&, const WorktreeSourceChange&) = default;
};

// At most this many entries are held; the counts go on.
inline constexpr std::size_t kMaxSourceChanges = 20'000;

// A default-constructed value, with is_git_repo false, is what the inspections return for a folder
// outside a work tree.
struct WorktreeSourceChanges {
  bool is_git_repo = false;
  std::optional<std::string> head_sha = std::nullopt;
  std::optional<std::string> source_branch = std::nullopt;
  // This and source_state_sha are filled by the full inspection only; the light one leaves both
  // empty.
  std::optional<std::string> source_snapshot_sha = std::nullopt;
  std::optional<std::string> source_state_sha = std::nullopt;
  std::vector<WorktreeSourceChange> changes = {};
  std::uint64_t tracked_count = 0;
  std::uint64_t untracked_count = 0;
  // Sum of the two counts above, held at the 64-bit maximum instead of wrapping.
  std::uint64_t total_count = 0;
  bool truncated = false;
};

}  // namespace qz::git

namespace qz::json {

// These strings are the JSON form: an enumerator can be renamed freely, but changing a string
// changes the data that readers see.
template <>
struct EnumTraits<git::WorktreeSourceChangeKind> {
  using E = git::WorktreeSourceChangeKind;
  static constexpr auto names = std::to_array<EnumName<E>>({{E::kTracked, "tracked"}, {E::kUntracked, "untracked"}});
};

template <>
struct EnumTraits<git::WorktreeSourceChangeStatus> {
  using E = git::WorktreeSourceChangeStatus;
  static constexpr auto names = std::to_array<EnumName<E>>({{E::kModified, "modified"},
                                                            {E::kAdded, "added"},
                                                            {E::kDeleted, "deleted"},
                                                            {E::kRenamed, "renamed"},
                                                            {E::kCopied, "copied"},
                                                            {E::kTypeChanged, "type_changed"},
                                                            {E::kUnmerged, "unmerged"},
                                                            {E::kUntracked, "untracked"}});
};

template <>
struct RecordTraits<git::WorktreeSourceChange> {
  using R = git::WorktreeSourceChange;
  static constexpr std::string_view name = "WorktreeSourceChange";
  static constexpr auto fields = std::make_tuple(
      field("path", &R::path), field("previousPath", &R::previous_path).skip_if_none(), field("kind", &R::kind),
      field("status", &R::status), field("staged", &R::staged), field("unstaged", &R::unstaged));
};

template <>
struct RecordTraits<git::WorktreeSourceChanges> {
  using R = git::WorktreeSourceChanges;
  static constexpr std::string_view name = "WorktreeSourceChanges";
  // The optional values here lack the skip_if_none that previousPath has.
  static constexpr auto fields = std::make_tuple(
      field("isGitRepo", &R::is_git_repo), field("headSha", &R::head_sha), field("sourceBranch", &R::source_branch),
      field("sourceSnapshotSha", &R::source_snapshot_sha), field("sourceStateSha", &R::source_state_sha),
      field("changes", &R::changes), field("trackedCount", &R::tracked_count),
      field("untrackedCount", &R::untracked_count), field("totalCount", &R::total_count),
      field("truncated", &R::truncated));
};

}  // namespace qz::json
