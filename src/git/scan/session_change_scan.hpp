#pragma once
// Every file a session's work changed relative to where the session
// started: tracked changes with their kind, new files, conflicts, and
// ignored files the session left in its workspace. Read-only.
// Blocking (git, 10 s a run): call from the blocking pool.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/enum_codec.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"

namespace qz::git {

inline constexpr std::size_t kMaxScanEntries = 20'000;

struct SessionWorkspace {
  std::string session_id;
  std::string project_path;
  std::string isolation;  // "worktree" for an isolated checkout
  std::optional<std::string> worktree_path = std::nullopt;
  std::optional<std::string> branch = std::nullopt;
  std::optional<std::string> base_tree_sha = std::nullopt;
  // Files the core wrote into the checkout and nobody changed since
  // (absolute): not the session's changes, so neither listed as new nor as
  // left behind.
  std::vector<std::filesystem::path> core_written_files = {};
};

enum class SessionChangeStatus : std::uint8_t {
  kAdded,
  kModified,
  kDeleted,
  kRenamed,
  kCopied,
  kUnmerged,
  kTypeChanged,
  kUnknown,
};

struct SessionChangeEntry {
  std::string path;  // workspace-relative, "/"-separated
  std::optional<std::string> old_path = std::nullopt;
  SessionChangeStatus status = SessionChangeStatus::kUnknown;
  friend bool operator==(const SessionChangeEntry&, const SessionChangeEntry&) = default;
};

struct SessionChangeManifest {
  std::string session_id;
  std::optional<std::string> base_tree_sha = std::nullopt;
  std::vector<SessionChangeEntry> changes = {};  // sorted by path (bytes)
  std::vector<std::string> present = {};         // ignored files left behind, git's order
  bool truncated = false;
};

// A workspace that is not a git work tree gives the empty manifest. Errors:
// a missing or unresolvable workspace, and a failed tracked or untracked
// listing (git's trimmed standard error).
Result<SessionChangeManifest, std::string> scan_session_workspace_changes(const std::string& session_id,
                                                                          const SessionWorkspace& workspace);

// "\" becomes "/"; nothing for an empty or absolute path, a NUL, a "." at
// the start, "..", or a ".git" component; doubled separators, inner "."
// components and a trailing "/" disappear.
[[nodiscard]] std::optional<std::string> normalize_scan_path(std::string_view bytes);

}  // namespace qz::git

namespace qz::json {

template <>
struct EnumTraits<git::SessionChangeStatus> {
  using E = git::SessionChangeStatus;
  static constexpr auto names = std::to_array<EnumName<E>>({
      {E::kAdded, "added"},
      {E::kModified, "modified"},
      {E::kDeleted, "deleted"},
      {E::kRenamed, "renamed"},
      {E::kCopied, "copied"},
      {E::kUnmerged, "unmerged"},
      {E::kTypeChanged, "typeChanged"},
      {E::kUnknown, "unknown"},
  });
};

template <>
struct RecordTraits<git::SessionChangeEntry> {
  using R = git::SessionChangeEntry;
  static constexpr std::string_view name = "SessionChangeEntry";
  static constexpr auto fields = std::make_tuple(field("path", &R::path), field("oldPath", &R::old_path).skip_if_none(),
                                                 field("status", &R::status));
};

template <>
struct RecordTraits<git::SessionChangeManifest> {
  using R = git::SessionChangeManifest;
  static constexpr std::string_view name = "SessionChangeManifest";
  static constexpr auto fields =
      std::make_tuple(field("sessionId", &R::session_id), field("baseTreeSha", &R::base_tree_sha),
                      field("changes", &R::changes), field("present", &R::present), field("truncated", &R::truncated));
};

}  // namespace qz::json
