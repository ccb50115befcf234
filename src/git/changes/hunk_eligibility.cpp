/*
 * Runs a fixed series of checks and returns the sentence of the first that fails, so their order
 * decides what the user reads when several apply. The change list entry, the diff text and the
 * index each rule out cases the others may not show. Nothing is returned only when every check has
 * passed.
 */
#include "git/changes/hunk_eligibility.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "git/changes/diff_hunks.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {
namespace hunk_eligibility_detail {

constexpr const char* kRenames = "Renames and copies must be staged or unstaged as complete files.";
constexpr const char* kConflict = "Resolve this conflict before staging individual hunks.";

// Looks at hunk bodies too, but their lines begin with a marker character, so file text such as
// "rename from " does not match.
bool any_line_starts_with(std::string_view diff, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view line : split_diff_lines(diff)) {
    for (std::string_view prefix : prefixes) {
      if (line.starts_with(prefix)) return true;
    }
  }
  return false;
}

// Only kModified passes. An absent kind is a reason in itself, as that side has nothing to stage
// or unstage.
std::optional<std::string> reason_for_kind(std::optional<GitChangeKind> kind) {
  if (!kind) return "This side of the file no longer has changes.";
  switch (*kind) {
    case GitChangeKind::kAdded: return "New files must be staged or unstaged as complete files.";
    case GitChangeKind::kDeleted: return "Deleted files must be staged or unstaged as complete files.";
    case GitChangeKind::kRenamed:
    case GitChangeKind::kCopied: return kRenames;
    case GitChangeKind::kTypeChanged: return "File-type changes must be staged or unstaged as complete files.";
    case GitChangeKind::kUnmerged: return kConflict;
    case GitChangeKind::kModified: return std::nullopt;
  }
  return std::nullopt;
}

// The index entry must be a plain file: mode 100644 or 100755.
bool is_regular_tracked_file(const std::filesystem::path& repo, const std::string& path) {
  // Literal pathspecs make a name like "a*.txt" mean that one file, and "--" keeps a leading dash
  // from being read as an option.
  auto listing = run_git_raw(repo, {"--literal-pathspecs", "ls-files", "--stage", "--", path});
  if (!listing) return false;
  std::string_view text = *listing;
  // The mode is the first word of the listing. An untracked path lists nothing, which leaves the
  // mode empty and the answer false; a symbolic link (120000) is refused as well.
  const auto begin = std::ranges::find_if_not(text, [](unsigned char c) { return std::isspace(c) != 0; });
  const auto end = std::find_if(begin, text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
  const std::string_view mode(begin, end);
  return mode == "100644" || mode == "100755";
}

}  // namespace hunk_eligibility_detail

std::optional<std::string> check_hunk_eligibility(const std::filesystem::path& repo, const GitChangeEntry& entry,
                                                  GitChangeArea area, std::string_view diff, bool binary,
                                                  bool too_large) {
  using namespace hunk_eligibility_detail;
  if (entry.conflicted) return kConflict;
  if (entry.original_path) return kRenames;
  if (any_line_starts_with(diff, {"rename from ", "rename to ", "copy from ", "copy to "})) return kRenames;
  // Has to precede the kind check: an untracked entry has both sides absent and would be told that
  // it no longer has changes.
  if (entry.untracked) return "Untracked files must be staged as complete files first.";
  if (auto reason = reason_for_kind(area == GitChangeArea::kUnstaged ? entry.unstaged : entry.staged)) return reason;
  if (!is_regular_tracked_file(repo, entry.path)) return "Only regular tracked text files support hunk actions.";
  // A regular file going from 100644 to 100755 passes the index check, so the change of mode is
  // caught in the diff's own header lines.
  if (any_line_starts_with(diff, {"old mode ", "new mode ", "new file mode ", "deleted file mode "})) {
    return "Mode changes must be staged or unstaged as complete files.";
  }
  if (binary) return "Binary files must be staged or unstaged as complete files.";
  if (too_large) return "This diff is too large for safe individual hunk actions.";
  return std::nullopt;
}

}  // namespace qz::git
