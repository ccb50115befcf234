/*
 * Measures what changed in a repository by comparing a snapshot tree of the work tree with a base
 * tree. That one pair of trees feeds the line counts, the test count, the file lists and the
 * evidence text, so they describe the same change even if files are edited meanwhile. Outside a
 * work tree, or when one of the trees is unavailable, the capture returns early with what it has
 * gathered so far and does not reach the point where `verified` is set.
 */
#include "git/evidence/turn_git_evidence.hpp"

#include <fmt/format.h>

#include <charconv>
#include <algorithm>
#include <limits>
#include <map>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/history/diff_listing.hpp"
#include "git/paths/path_listing.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/snapshot/head_tree_index.hpp"

namespace qz::git {
namespace turn_git_evidence_detail {

// A file's count as stored: signed 32 bits, held at the largest value.
std::int32_t stat_count(std::uint32_t count) {
  // Without the cap, a count of 2147483648 would turn negative in the cast.
  return static_cast<std::int32_t>(std::min<std::uint32_t>(count, std::numeric_limits<std::int32_t>::max()));
}

// Compares b with the room left above a, because the sum itself would wrap: the maximum less 1,
// plus 5, gives the maximum and not 3.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  return b > std::numeric_limits<std::uint32_t>::max() - a ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

// A count field of --numstat; "-" (binary), a missing or a foreign field is 0.
std::uint32_t numstat_count(std::string_view field) {
  field = trim_white_space(field);
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  // A number too large for 32 bits is reported as an error, and the end check refuses trailing
  // characters, so "12x" gives 0 and not 12.
  if (error != std::errc() || end != field.data() + field.size()) return 0;
  return value;
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The word `word` at a word start, directly followed by "(" or ".".
bool has_call_of(std::string_view text, std::string_view word) {
  // The search goes on after a miss because a later occurrence may still count: in "submit(it("
  // the first "it" follows a word character and is passed over, the second one matches.
  for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    if (at > 0 && is_word_char(text[at - 1])) continue;
    const auto after = at + word.size();
    if (after < text.size() && (text[after] == '(' || text[after] == '.')) return true;
  }
  return false;
}

// The Rust attributes have to open the line after its indentation, while a call of `it` or `test`
// counts anywhere in it. "test.each(" matches through the dot; "await(" does not, since its "it"
// is inside a word.
bool declares_test(std::string_view added) {
  const auto first = added.find_first_not_of(" \t\r\f\v");
  const auto body = first == std::string_view::npos ? std::string_view{} : added.substr(first);
  if (body.starts_with("#[test]") || body.starts_with("#[tokio::test]") || body.starts_with("#[test(")) return true;
  return has_call_of(body, "it") || has_call_of(body, "test");
}

std::vector<std::string> nul_listing(const std::filesystem::path& folder, const GitArgs& args) {
  // A failed run is read as empty output, so callers cannot tell it from a run that listed
  // nothing.
  return split_nul_fields(run_git_raw(folder, args).value_or(""));
}

}  // namespace turn_git_evidence_detail

// ^{tree} resolves a commit or tag to its tree, so a commit id passes here as well as a tree id.
bool tree_object_exists(const std::filesystem::path& folder, const std::string& revision) {
  return git_stdout_trimmed(folder, {"rev-parse", "--verify", "--quiet", "--end-of-options", revision + "^{tree}"})
      .has_value();
}

std::uint32_t count_added_test_lines(std::string_view diff) {
  std::uint32_t tests = 0;
  std::size_t start = 0;
  while (start < diff.size()) {
    auto end = diff.find('\n', start);
    if (end == std::string_view::npos) end = diff.size();
    auto line = diff.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    // File header lines such as "+++ b/x" also begin with a plus and are kept out of the count.
    if (!line.starts_with('+') || line.starts_with("+++")) continue;
    if (turn_git_evidence_detail::declares_test(line.substr(1))) ++tests;
  }
  return tests;
}

// The file list and the diff each have their own cap, and both are measured against the whole text
// so far, headings included. The notices about left-out files or bytes are added after the cap is
// reached and are not counted against it.
std::string compose_turn_evidence_text(const std::vector<std::string>& changed_files, std::string_view diff) {
  std::string text = "Verified changed files:\n";
  std::size_t listed = 0;
  for (const auto& path : changed_files) {
    // Two bytes for "- ", the path and one for the newline: "a.txt" needs 8.
    const std::size_t line_size = 2 + path.size() + 1;
    // Stops at the first path that does not fit without trying shorter ones, so the listed paths
    // are the first ones of changed_files and the rest can be given as one number: 7 listed of 10
    // leaves "3 more files".
    if (text.size() + line_size > kEvidenceListBound) break;
    text += "- ";
    text += path;
    text += '\n';
    ++listed;
  }
  if (listed < changed_files.size()) {
    text += fmt::format("- \u2026 and {} more files ({} changed in total)\n", changed_files.size() - listed,
                        changed_files.size());
  }
  text += "\nVerified diff:\n";
  std::size_t shown = 0;
  while (shown < diff.size()) {
    // Moves on by whole UTF-8 sequences so that the cut does not split a character; the minimum of
    // 1 guarantees progress even for a length of 0.
    const auto length = std::max<std::size_t>(1, utf8_sequence_length(diff, shown));
    if (text.size() + length > kEvidenceTotalBound) break;
    text.append(diff.substr(shown, length));
    shown += length;
  }
  if (shown < diff.size()) {
    text += fmt::format("\n[diff evidence truncated: {} of {} bytes shown]", shown, diff.size());
  }
  return text;
}

TurnGitEvidence capture_turn_git_evidence(const std::filesystem::path& folder, const std::optional<std::string>& base) {
  using namespace turn_git_evidence_detail;
  TurnGitEvidence evidence;
  if (git_stdout_trimmed(folder, {"rev-parse", "--is-inside-work-tree"}) != "true") return evidence;

  // These three fall back to empty text, so a repository without a commit still goes on to the
  // snapshot.
  evidence.short_head = git_stdout_trimmed(folder, {"rev-parse", "--short", "HEAD"}).value_or("");
  evidence.last_subject = git_stdout_trimmed(folder, {"log", "-1", "--format=%s", "HEAD"}).value_or("");
  evidence.branch = git_stdout_trimmed(folder, {"rev-parse", "--abbrev-ref", "HEAD"}).value_or("");

  const auto snapshot = write_head_tree_index(folder, {"add", "-A"});
  // An id that does not resolve to a tree is treated like no snapshot at all, since the diffs
  // below depend on it. Head, subject and branch stay filled in on this return.
  if (!snapshot || snapshot->empty() || !tree_object_exists(folder, *snapshot)) {
    evidence.evidence_text = kSnapshotUnavailableText;
    return evidence;
  }
  evidence.snapshot_tree = *snapshot;

  // HEAD's tree by its id: the turn diff compares the stored base later,
  // when HEAD may have moved on.
  std::string compared =
      git_stdout_trimmed(folder, {"rev-parse", "--verify", "--quiet", "--end-of-options", "HEAD^{tree}"})
          .value_or("");
  // Without a commit there is no HEAD tree. mktree with no input gives the empty tree, against
  // which each file in the snapshot appears as added.
  if (compared.empty()) compared = git_stdout_trimmed(folder, {"mktree"}).value_or("");
  // A stored base wins over HEAD's tree while it still resolves; one that is gone, for example
  // after garbage collection, leaves HEAD's tree in use.
  if (base && !base->empty() && tree_object_exists(folder, *base)) compared = *base;
  if (compared.empty() || !tree_object_exists(folder, compared)) {
    evidence.evidence_text = kBaseUnavailableText;
    return evidence;
  }
  evidence.base = compared;

  // Paths are read from the NUL-separated listings (never quoted, never
  // split); run_git_raw has already decoded them leniently.
  std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> counts;
  const auto numstat = run_git_raw(folder, {"diff", "--numstat", "-z", "--end-of-options", compared, *snapshot});
  for (const auto& line : parse_numstat_z(numstat.value_or(""))) {
    const auto added = numstat_count(line.added);
    const auto removed = numstat_count(line.removed);
    // The totals add up the full unsigned counts; the narrowing to signed values happens only when
    // the rows in `files` are built.
    evidence.lines_added = saturating_add(evidence.lines_added, added);
    evidence.lines_removed = saturating_add(evidence.lines_removed, removed);
    counts[line.path] = {added, removed};
  }

  // --no-ext-diff keeps a configured external diff program from replacing the patch text, which
  // the test count reads line by line.
  const auto diff = run_git_raw(folder, with_unquoted_paths({"diff", "--no-ext-diff", "--unified=2",
                                                              "--end-of-options", compared, *snapshot}))
                        .value_or("");
  // Counted on the full diff, before the evidence text cuts it to its bound.
  evidence.tests_added = count_added_test_lines(diff);

  evidence.changed_files = nul_listing(folder, {"diff", "--name-only", "-z", "--end-of-options", compared, *snapshot});
  evidence.evidence_text = compose_turn_evidence_text(evidence.changed_files, diff);

  const auto name_status =
      run_git_raw(folder, {"diff", "--name-status", "-z", "--end-of-options", compared, *snapshot});
  for (const auto& line : parse_name_status_z(name_status.value_or(""))) {
    const auto status = trim_white_space(line.status);
    if (status.empty() || line.path.empty()) continue;
    evidence.name_status.emplace_back(std::string(status), line.path);
  }

  // --root makes a first commit list its files; having no parent to compare with, it would
  // otherwise list nothing.
  evidence.head_commit_files =
      nul_listing(folder, {"diff-tree", "--root", "--no-commit-id", "--name-only", "-r", "-z", "HEAD"});
  // Equal tree ids mean equal content, so this one comparison tells whether HEAD already holds
  // everything in the snapshot. A failed lookup compares as unequal.
  evidence.head_tree_matches_snapshot = git_stdout_trimmed(folder, {"rev-parse", "HEAD^{tree}"}) == *snapshot;

  // Joins statuses and counts by path. A path without counts gets 0 and 0 and is not dropped, so
  // `files` has one row for each entry of name_status. The status is cut to its letter here:
  // "R100" becomes "R", while name_status keeps the whole text.
  for (const auto& [status, path] : evidence.name_status) {
    const auto found = counts.find(path);
    const auto [added, removed] = found == counts.end() ? std::pair<std::uint32_t, std::uint32_t>{} : found->second;
    evidence.files.push_back(
        {path, status.empty() ? std::string("M") : status.substr(0, 1), stat_count(added), stat_count(removed)});
  }
  // Set only here, after both trees were resolved and the lists were filled.
  evidence.verified = true;
  return evidence;
}

}  // namespace qz::git
