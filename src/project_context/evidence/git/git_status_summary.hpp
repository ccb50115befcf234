#pragma once
// The two forms of "git status -z" the live state reads: porcelain version 2
// (with its branch headers) first, version 1 when an older git refuses it.
// Both sort a path by its two status letters the same way: X changed gives a
// staged path, Y changed an unstaged one (" ", "." and "?" mean unchanged), a
// "D" in either place a deleted one and a "U" a conflicted one. Each list
// keeps a path once, in git's order; renames keep every pair. Paths are as
// git prints them (relative to the repository's top level). Never fails:
// records that cannot be used are skipped.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qz::project_context {

struct StatusSummary {
  std::vector<std::string> staged;
  std::vector<std::string> unstaged;
  std::vector<std::string> deleted;
  std::vector<std::pair<std::string, std::string>> renamed;  // from, to
  std::vector<std::string> untracked;
  std::vector<std::string> conflicted;
  // Version 2 only; the version-1 reader leaves them for separate queries.
  std::optional<std::string> branch;
  std::optional<std::string> head;
  bool detached = false;
};

// Appends `path` unless it is empty or already listed.
void push_unique_path(std::vector<std::string>& list, std::string_view path);
void classify_status_code(StatusSummary& summary, std::string_view code, std::string_view path);

[[nodiscard]] StatusSummary parse_porcelain_v1_status(std::string_view output);
// Also reads "# branch.oid" ("(initial)" gives no head) and "# branch.head"
// ("(detached)" sets detached); an unmerged entry is an unstaged path too.
[[nodiscard]] StatusSummary parse_porcelain_v2_status(std::string_view output);

}  // namespace qz::project_context
