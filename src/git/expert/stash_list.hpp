#pragma once
// The stash list of a checkout, newest first, each stash named by the
// immutable id of its stash commit (positions move as stashes come and go).
// Blocking: call from the blocking pool.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

struct ExpertStashEntry {
  std::string oid;       // the stash commit
  std::string selector;  // "stash@{n}" at listing time
  std::string message;
  std::string timestamp;  // strict ISO-8601 committer date
  std::optional<std::string> base_oid = std::nullopt;
  std::optional<std::string> index_oid = std::nullopt;
  std::optional<std::string> untracked_oid = std::nullopt;  // absent without stashed untracked files
  std::uint32_t file_count = 0;  // 0 when git cannot tell
  friend bool operator==(const ExpertStashEntry&, const ExpertStashEntry&) = default;
};

// The entries of "git stash list --format=%H%x00%gd%x00%gs%x00%cI%x00%P"
// output: its first 100 lines; a line without oid or selector is skipped.
// File counts are left at 0.
[[nodiscard]] std::vector<ExpertStashEntry> parse_stash_list(std::string_view output);

// The listing with every entry's file count (untracked files included).
// unknown "Couldn't list stashes." with git's standard error when git fails.
Result<std::vector<ExpertStashEntry>, GitOpError> list_stash_entries(const std::filesystem::path& folder);

}  // namespace qz::git

namespace qz::json {

template <>
struct RecordTraits<git::ExpertStashEntry> {
  using R = git::ExpertStashEntry;
  static constexpr std::string_view name = "ExpertStashEntry";
  static constexpr auto fields = std::make_tuple(
      field("oid", &R::oid), field("selector", &R::selector), field("message", &R::message),
      field("timestamp", &R::timestamp), field("baseOid", &R::base_oid), field("indexOid", &R::index_oid),
      field("untrackedOid", &R::untracked_oid), field("fileCount", &R::file_count));
};

}  // namespace qz::json
