/*
 * Collects one picture of a project's uncommitted work: the whole diff against HEAD, its staged
 * and unstaged halves, and line counts. The tree ids are taken first because the later diff
 * commands use them as their two sides. A git step that fails leaves its field empty or absent and
 * the rest still runs; only a folder outside a work tree ends the read early.
 */
#include "git/history/working_diff.hpp"

#include <algorithm>
#include <charconv>

#include "core/white_space.hpp"
#include "git/history/diff_listing.hpp"
#include "git/paths/path_listing.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/snapshot/head_tree_index.hpp"

namespace qz::git {
namespace working_diff_detail {

constexpr std::uint64_t kDefaultDiffCap = 60'000;
constexpr std::uint64_t kMostDiffCap = 8'000'000;

// The whole field must be a number that fits 32 bits, otherwise it counts as 0: "+12" gives 12,
// while "-" (a binary file) and "12x" give 0.
std::uint32_t numstat_number(std::string_view field) {
  field = trim_white_space(field);
  if (field.starts_with('+')) field.remove_prefix(1);
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  return error == std::errc() && end == field.data() + field.size() ? value : 0;
}

// "--numstat -z" records: one a file, whatever its name holds (a line feed
// in a name cannot make a second one).
void add_numstat(GitWorkingDiff& answer, std::string_view numstat) {
  for (const NumstatLine& line : parse_numstat_z(numstat)) {
    ++answer.files;
    answer.added += numstat_number(line.added);
    answer.removed += numstat_number(line.removed);
  }
}

}  // namespace working_diff_detail

std::string empty_tree_id(const std::filesystem::path& folder) {
  return git_stdout_trimmed(folder, {"hash-object", "-t", "tree", "--stdin"}).value_or(std::string(kEmptyTreeSha1));
}

bool cap_diff_text(std::string& text, std::size_t cap) {
  if (text.size() <= cap) return false;
  // Steps back over UTF-8 continuation bytes. With cap 4 and a three-byte character at bytes 3 to
  // 5, text[4] is a continuation byte, so the cut moves to 3 and the character is dropped whole.
  // The marker is added after the cut, so the result can be longer than cap.
  std::size_t cut = cap;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U) --cut;
  text.resize(cut);
  text += kDiffTruncationMarker;
  return true;
}

GitWorkingDiff read_working_diff(const std::filesystem::path& folder, std::optional<std::uint64_t> max_bytes) {
  using namespace working_diff_detail;
  const auto cap = static_cast<std::size_t>(std::clamp<std::uint64_t>(max_bytes.value_or(kDefaultDiffCap), 1, kMostDiffCap));
  if (git_stdout_trimmed(folder, {"rev-parse", "--is-inside-work-tree"}) != "true") return {};

  GitWorkingDiff answer{.is_git_repo = true};
  answer.head_sha = git_stdout_trimmed(folder, {"rev-parse", "--verify", "HEAD"});
  answer.snapshot_sha = write_head_tree_index(folder, {"add", "-A"});
  answer.index_tree_sha = git_stdout_trimmed(folder, {"write-tree"});
  // Before the first commit there is no HEAD to compare with, so the empty tree stands in and
  // every file shows as added.
  const std::string base = answer.head_sha ? std::string("HEAD") : empty_tree_id(folder);

  // Patches have no "-z": their headers name non-ASCII files as they are.
  answer.staged_diff = run_git_raw(folder, with_unquoted_paths({"diff", "--cached", base})).value_or("");
  answer.unstaged_diff = run_git_raw(folder, with_unquoted_paths({"diff"})).value_or("");
  GitArgs diff_args = with_unquoted_paths({"diff", base});
  GitArgs numstat_args = {"diff", "--numstat", "-z", base};
  // With a snapshot, git compares two trees; without one it compares the base with the working
  // tree, which leaves untracked files out. Both commands get the same sides so that the counts
  // describe the same change as the text.
  if (answer.snapshot_sha) {
    diff_args.push_back(*answer.snapshot_sha);
    numstat_args.push_back(*answer.snapshot_sha);
  }
  answer.diff = run_git_raw(folder, diff_args).value_or("");
  bool cut = cap_diff_text(answer.diff, cap);
  // The call stands before the || so that each text is capped even when an earlier one was already
  // cut.
  cut = cap_diff_text(answer.staged_diff, cap) || cut;
  cut = cap_diff_text(answer.unstaged_diff, cap) || cut;
  answer.truncated = cut;
  // Counted by git over the full change, so a truncated diff still has complete totals.
  add_numstat(answer, run_git_raw(folder, numstat_args).value_or(""));
  return answer;
}

}  // namespace qz::git
