#pragma once
// The changes of one commit, or of a branch against its base, as files
// with their whole old and new texts (the interface renders the diff).
// Bounded: 50 files, 200,000 bytes a side, no text for binary sides.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

inline constexpr std::size_t kMaxDiffFiles = 50;
inline constexpr std::size_t kMaxDiffSideBytes = 200'000;
inline constexpr std::size_t kBinaryProbeBytes = 8'000;

struct GitDiffFile {
  std::string path;
  std::string status;
  std::string old_content = {};
  std::string new_content = {};
  bool binary = false;
  bool truncated = false;
};

struct GitDiffResult {
  std::optional<std::string> base_sha = std::nullopt;
  std::vector<GitDiffFile> files = {};
  bool truncated = false;
};

struct DiffText {
  std::string content;
  bool binary = false;
  bool truncated = false;
};

// NUL within the first 8,000 bytes: binary, no text; beyond 200,000 bytes:
// cut at a character boundary and marked; decoded leniently.
[[nodiscard]] DiffText decode_diff_text(std::string_view bytes);

// "git show <revision>:<path>"; nothing when git fails.
[[nodiscard]] std::optional<DiffText> read_file_at_revision(const std::filesystem::path& folder,
                                                            const std::string& revision, const std::string& path);

// The files of "git diff --name-status -M -z <base> <target>" with both
// sides. Each side is read at git's bytes of the name; `path` is that name
// as text (ill-formed bytes replaced). "baseSha" is `base` as given.
[[nodiscard]] GitDiffResult diff_name_status(const std::filesystem::path& folder, const std::string& base,
                                             const std::string& target);

// Never fails; a hash that names no commit gives the empty result. A
// branch's changes are listed in the same "-z" form.
[[nodiscard]] GitDiffResult read_commit_diff(const std::filesystem::path& folder, const std::string& hash);
Result<GitDiffResult, GitOpError> read_branch_diff(const std::filesystem::path& folder, const std::string& branch,
                                                   const std::optional<std::string>& base_branch);

}  // namespace qz::git

namespace qz::json {

template <>
struct RecordTraits<git::GitDiffFile> {
  using R = git::GitDiffFile;
  static constexpr std::string_view name = "GitDiffFile";
  static constexpr auto fields = std::make_tuple(
      field("path", &R::path), field("status", &R::status), field("oldContent", &R::old_content),
      field("newContent", &R::new_content), field("binary", &R::binary), field("truncated", &R::truncated));
};

template <>
struct RecordTraits<git::GitDiffResult> {
  using R = git::GitDiffResult;
  static constexpr std::string_view name = "GitDiffResult";
  static constexpr auto fields = std::make_tuple(field("baseSha", &R::base_sha), field("files", &R::files),
                                                 field("truncated", &R::truncated));
};

}  // namespace qz::json
