#pragma once
// The history half of a git evidence run: the recent log read once with
// the paths each commit touched, and what it gives: a claim per recent
// commit quoting its (untrusted) subject, a claim per path renamed in a
// past commit, and a claim per pair of paths that tend to change together.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "project_context/evidence/evidence_items.hpp"
#include "project_context/evidence/git/git_queries.hpp"

namespace qz::project_context {

// The first 12 characters of a commit id, as claim texts and labels show it.
[[nodiscard]] inline std::string short_commit_id(std::string_view hash) { return std::string(hash.substr(0, 12)); }

struct GitCommitRecord {
  std::string hash;
  std::string subject;
  std::vector<std::string> touched_paths;                    // normalised, each once
  std::vector<std::pair<std::string, std::string>> renames;  // as git printed them
};

struct CoChangePair {
  std::string first;  // before `second` in byte order
  std::string second;
  std::uint32_t count = 0;
};

inline constexpr std::size_t kCommitItemLimit = 20;
inline constexpr std::size_t kHistoryRenameLimit = 16;
inline constexpr std::size_t kCoChangeItemLimit = 512;
inline constexpr std::size_t kCoChangeCommitPathLimit = 25;

// The log's "\x01hash\x1fdate\x1fsubject" headers and name-status lines. A
// path git quoted (a name with non-ASCII bytes or control characters reads
// "caf\303\251.rs" in double quotes) is unquoted first.
[[nodiscard]] std::vector<GitCommitRecord> parse_git_log(std::string_view text);
// Git's C-style quoting undone; a field not in double quotes is returned as is.
[[nodiscard]] std::string unquote_git_path(std::string_view field);

[[nodiscard]] std::map<std::string, std::uint32_t, std::less<>> count_path_commits(
    const std::vector<GitCommitRecord>& records);
// By count descending, then first and second ascending.
[[nodiscard]] std::vector<CoChangePair> count_co_changes(const std::vector<GitCommitRecord>& records);
[[nodiscard]] float co_change_confidence(std::uint32_t count,
                                         const std::map<std::string, std::uint32_t, std::less<>>& path_counts,
                                         std::string_view first, std::string_view second);
// Redacted, then "&", "<" and ">" escaped.
[[nodiscard]] std::string sanitize_commit_subject(std::string_view subject);

// The items of a parsed log (commit, history rename and co-change items).
[[nodiscard]] std::vector<EvidenceItem> history_items(const ContextScope& scope,
                                                      const std::vector<GitCommitRecord>& log,
                                                      const std::optional<std::string>& head,
                                                      const std::string& fingerprint);

// The rename claim with its two file nodes and the `supersedes` edge.
[[nodiscard]] EvidenceItem make_rename_item(const ContextScope& scope, const std::string& old_path,
                                            const std::string& new_path, const std::optional<std::string>& commit,
                                            const std::optional<std::string>& branch,
                                            const std::optional<std::string>& head, ClaimAuthority authority,
                                            const std::string& fingerprint);

struct HistoryWalk {
  std::vector<EvidenceItem> items;
  std::optional<ProviderDiagnostic> diagnostic;
  bool partial = false;
};

// Reads the log (500 commits for a full scan, else 200 limited to the
// changed paths) and derives its items.
[[nodiscard]] HistoryWalk walk_git_history(const ContextScope& scope, const std::vector<std::string>& changed_paths,
                                           bool full_scan, const std::optional<std::string>& head,
                                           const std::string& fingerprint, const GitQueryOptions& options);

}  // namespace qz::project_context
