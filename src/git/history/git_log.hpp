#pragma once
// Recent commits of a project, and the commits a branch would bring into
// its base. Never fail: any git failure gives an empty list.
// Blocking: call from the blocking pool.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"

namespace qz::git {

struct EvidenceCommit {
  std::string hash;       // abbreviated
  std::string message;    // subject line
  std::string author;     // author name
  std::string timestamp;  // committer date, strict ISO 8601
  friend bool operator==(const EvidenceCommit&, const EvidenceCommit&) = default;
};

// The log format the parser reads: four fields separated by NUL.
inline constexpr std::string_view kEvidenceLogFormat = "--format=%h%x00%s%x00%an%x00%cI";

// Lines of that format; a line with fewer than four fields is skipped, the
// fourth field keeps any further NUL bytes.
[[nodiscard]] std::vector<EvidenceCommit> parse_evidence_log(std::string_view output);

// Newest first; `max_commits` read as 1..50 (0 is 1).
[[nodiscard]] std::vector<EvidenceCommit> read_git_log(const std::filesystem::path& folder, std::uint32_t max_commits);
// Commits of `source_branch` not in `base_branch`, merges left out; 1..200.
[[nodiscard]] std::vector<EvidenceCommit> read_merge_commit_range(const std::filesystem::path& folder,
                                                                  const std::string& base_branch,
                                                                  const std::string& source_branch,
                                                                  std::uint32_t max_commits);

}  // namespace qz::git

namespace qz::json {

template <>
struct RecordTraits<git::EvidenceCommit> {
  using R = git::EvidenceCommit;
  static constexpr std::string_view name = "EvidenceCommit";
  static constexpr auto fields = std::make_tuple(field("hash", &R::hash), field("message", &R::message),
                                                 field("author", &R::author), field("timestamp", &R::timestamp));
};

}  // namespace qz::json
