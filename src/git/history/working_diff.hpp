#pragma once
// The working-tree diff of a project (untracked files included) with its
// line counts, and the staged and unstaged halves. Never fails.
// Blocking: call from the blocking pool.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.hpp"

namespace qz::git {

struct GitWorkingDiff {
  bool is_git_repo = false;
  std::string diff = {};
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
  std::uint32_t files = 0;
  bool truncated = false;
  std::optional<std::string> head_sha = std::nullopt;
  std::optional<std::string> index_tree_sha = std::nullopt;
  std::optional<std::string> snapshot_sha = std::nullopt;
  std::string staged_diff = {};
  std::string unstaged_diff = {};
};

inline constexpr std::string_view kEmptyTreeSha1 = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
inline constexpr std::string_view kDiffTruncationMarker = "\n\u2026[diff truncated]\u2026";

// The empty tree in the repository's object format (SHA-1 or SHA-256).
[[nodiscard]] std::string empty_tree_id(const std::filesystem::path& folder);

// Cuts `text` to at most `cap` bytes at a character boundary and appends
// the marker; true when it was cut.
bool cap_diff_text(std::string& text, std::size_t cap);

// `max_bytes`: 60,000 when absent; read as 1..8,000,000.
[[nodiscard]] GitWorkingDiff read_working_diff(const std::filesystem::path& folder,
                                               std::optional<std::uint64_t> max_bytes);

}  // namespace qz::git

namespace qz::json {

template <>
struct RecordTraits<git::GitWorkingDiff> {
  using R = git::GitWorkingDiff;
  static constexpr std::string_view name = "GitWorkingDiff";
  static constexpr auto fields = std::make_tuple(
      field("isGitRepo", &R::is_git_repo), field("diff", &R::diff), field("added", &R::added),
      field("removed", &R::removed), field("files", &R::files), field("truncated", &R::truncated),
      field("headSha", &R::head_sha), field("indexTreeSha", &R::index_tree_sha), field("snapshotSha", &R::snapshot_sha),
      field("stagedDiff", &R::staged_diff), field("unstagedDiff", &R::unstaged_diff));
};

}  // namespace qz::json
