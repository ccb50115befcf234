#pragma once
// The change list of one repository: every path that differs between HEAD,
// the index and the working tree, in git's order, with the proof taken
// around the read. Sent to the git panel as JSON; every key always present,
// absent values written as null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/enum_codec.hpp"
#include "core/json/record.hpp"
#include "git/changes/git_state_proof.hpp"
#include "git/paths/display_path.hpp"

namespace qz::git {

enum class GitChangeKind : std::uint8_t { kAdded, kModified, kDeleted, kRenamed, kCopied, kTypeChanged, kUnmerged };

// An untracked or conflicted entry has both sides absent; a rename or copy
// carries its source in `original_path`. Paths are git's bytes, "/"-separated,
// compared byte for byte everywhere; the JSON names them as text, a name that
// is not UTF-8 with U+FFFD for its ill-formed bytes (the commands that take a
// path back refuse that text, see refuse_undecodable_selection).
struct GitChangeEntry {
  std::string path;
  std::optional<std::string> original_path = std::nullopt;
  std::optional<GitChangeKind> staged = std::nullopt;    // HEAD against the index
  std::optional<GitChangeKind> unstaged = std::nullopt;  // the index against the working tree
  bool untracked = false;
  bool conflicted = false;
  friend bool operator==(const GitChangeEntry&, const GitChangeEntry&) = default;
};

struct GitChanges {
  bool is_git_repo = false;
  std::optional<std::string> branch = std::nullopt;  // absent when detached
  std::optional<std::string> head_sha = std::nullopt;
  std::uint32_t staged_count = 0;
  std::uint32_t unstaged_count = 0;
  std::uint32_t untracked_count = 0;
  std::uint32_t conflicted_count = 0;
  std::vector<GitChangeEntry> files = {};
  GitStateProof proof = {};
  std::optional<std::string> last_commit_subject = std::nullopt;
  bool head_reachable_from_upstream = false;
  friend bool operator==(const GitChanges&, const GitChanges&) = default;
};

}  // namespace qz::git

namespace qz::json {

template <>
struct EnumTraits<git::GitChangeKind> {
  using E = git::GitChangeKind;
  static constexpr auto names = std::to_array<EnumName<E>>({
      {E::kAdded, "added"},
      {E::kModified, "modified"},
      {E::kDeleted, "deleted"},
      {E::kRenamed, "renamed"},
      {E::kCopied, "copied"},
      {E::kTypeChanged, "typeChanged"},
      {E::kUnmerged, "unmerged"},
  });
};

template <>
struct RecordTraits<git::GitChangeEntry> {
  using R = git::GitChangeEntry;
  static constexpr std::string_view name = "GitChangeEntry";
  static constexpr auto fields =
      std::make_tuple(field_with<git::DisplayPathCodec>("path", &R::path),
                      field_with<git::OptionalDisplayPathCodec>("originalPath", &R::original_path),
                      field("staged", &R::staged), field("unstaged", &R::unstaged), field("untracked", &R::untracked),
                      field("conflicted", &R::conflicted));
};

template <>
struct RecordTraits<git::GitChanges> {
  using R = git::GitChanges;
  static constexpr std::string_view name = "GitChanges";
  static constexpr auto fields = std::make_tuple(
      field("isGitRepo", &R::is_git_repo), field("branch", &R::branch), field("headSha", &R::head_sha),
      field("stagedCount", &R::staged_count), field("unstagedCount", &R::unstaged_count),
      field("untrackedCount", &R::untracked_count), field("conflictedCount", &R::conflicted_count),
      field("files", &R::files), field("proof", &R::proof), field("lastCommitSubject", &R::last_commit_subject),
      field("headReachableFromUpstream", &R::head_reachable_from_upstream));
};

}  // namespace qz::json
