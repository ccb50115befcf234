#pragma once
// Per-file line counts of one commit and its totals, for the history view.
// Never fails: an unknown commit or a failing git gives the empty stat.
// Blocking: call from the blocking pool.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"

namespace qz::git {

struct CommitStatFile {
  std::string path;  // the new path of a rename
  std::optional<std::uint64_t> insertions = std::nullopt;  // null for a binary file
  std::optional<std::uint64_t> deletions = std::nullopt;
  bool binary = false;
  friend bool operator==(const CommitStatFile&, const CommitStatFile&) = default;
};

struct CommitStat {
  std::vector<CommitStatFile> files = {};  // git's order, at most 50
  std::uint64_t insertions = 0;             // over every counted file
  std::uint64_t deletions = 0;
  std::uint64_t total_files = 0;            // beyond the first 50 too
};

[[nodiscard]] CommitStat read_commit_stat(const std::filesystem::path& project, const std::string& hash);

}  // namespace qz::git

namespace qz::json {

template <>
struct RecordTraits<git::CommitStatFile> {
  using R = git::CommitStatFile;
  static constexpr std::string_view name = "CommitStatFile";
  static constexpr auto fields = std::make_tuple(field("path", &R::path), field("insertions", &R::insertions),
                                                 field("deletions", &R::deletions), field("binary", &R::binary));
};

template <>
struct RecordTraits<git::CommitStat> {
  using R = git::CommitStat;
  static constexpr std::string_view name = "CommitStat";
  static constexpr auto fields = std::make_tuple(field("files", &R::files), field("insertions", &R::insertions),
                                                 field("deletions", &R::deletions),
                                                 field("totalFiles", &R::total_files));
};

}  // namespace qz::json
