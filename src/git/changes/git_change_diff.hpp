#pragma once
// The diff of one changed path on one side of the index, with its hunks,
// as get_git_change_diff answers it. Every key always present; the hunk's
// patch (what its identity is computed from) stays in memory only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/enum_codec.hpp"
#include "core/json/record.hpp"
#include "git/changes/git_state_proof.hpp"

namespace qz::git {

// kStaged: HEAD against the index. kUnstaged: the index against the working
// tree (an untracked file against nothing).
enum class GitChangeArea : std::uint8_t { kStaged, kUnstaged };

struct GitDiffHunk {
  std::string id;       // 64 lower-case hex digits, see hunk_identity
  std::string header;   // the "@@ ... @@" line without its line ending
  std::string content;  // header line first, every line with its own ending
  std::uint32_t old_start = 0;
  std::uint32_t old_lines = 0;
  std::uint32_t new_start = 0;
  std::uint32_t new_lines = 0;
  std::string patch;  // the file header and `content`: a one-hunk patch for git apply
  friend bool operator==(const GitDiffHunk&, const GitDiffHunk&) = default;
};

struct GitChangeDiff {
  std::string path;  // as requested
  GitChangeArea area = GitChangeArea::kUnstaged;
  std::string diff = {};  // at most 1,000,000 bytes of git's output, then the marker
  bool truncated = false;
  bool binary = false;
  GitStateProof proof = {};  // of the change list the path was checked against
  std::vector<GitDiffHunk> hunks = {};
  bool hunk_mutation_supported = false;
  std::optional<std::string> hunk_unsupported_reason = std::nullopt;
};

}  // namespace qz::git

namespace qz::json {

template <>
struct EnumTraits<git::GitChangeArea> {
  using E = git::GitChangeArea;
  static constexpr auto names = std::to_array<EnumName<E>>({{E::kStaged, "staged"}, {E::kUnstaged, "unstaged"}});
};

template <>
struct RecordTraits<git::GitDiffHunk> {
  using R = git::GitDiffHunk;
  static constexpr std::string_view name = "GitDiffHunk";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("header", &R::header), field("content", &R::content),
      field("oldStart", &R::old_start), field("oldLines", &R::old_lines), field("newStart", &R::new_start),
      field("newLines", &R::new_lines));
};

template <>
struct RecordTraits<git::GitChangeDiff> {
  using R = git::GitChangeDiff;
  static constexpr std::string_view name = "GitChangeDiff";
  static constexpr auto fields = std::make_tuple(
      field("path", &R::path), field("area", &R::area), field("diff", &R::diff), field("truncated", &R::truncated),
      field("binary", &R::binary), field("proof", &R::proof), field("hunks", &R::hunks),
      field("hunkMutationSupported", &R::hunk_mutation_supported),
      field("hunkUnsupportedReason", &R::hunk_unsupported_reason));
};

}  // namespace qz::json
