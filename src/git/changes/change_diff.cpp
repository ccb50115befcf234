#include "git/changes/change_diff.hpp"

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/changes/change_list.hpp"
#include "git/changes/diff_hunks.hpp"
#include "git/changes/hunk_eligibility.hpp"
#include "git/changes/rename_sources.hpp"
#include "git/guards/write_guards.hpp"
#include "git/paths/path_listing.hpp"
#include "git/runner/git_runner.hpp"

namespace qz::git {
namespace change_diff_detail {

constexpr std::string_view kTruncationMarker = "\n\u2026[diff truncated]\u2026";

// Every side of every file is read with the same options, so the hunks and
// their identities come out the same on every read.
const GitArgs& common_diff_options() {
  static const GitArgs options = {"--binary",
                                  "--no-color",
                                  "--no-ext-diff",
                                  "--no-textconv",
                                  "--find-renames=50%",
                                  "--full-index",
                                  "--src-prefix=a/",
                                  "--dst-prefix=b/",
                                  "--diff-algorithm=myers",
                                  "--no-indent-heuristic",
                                  "--unified=3"};
  return options;
}

// A patch has no "-z": its headers name a non-ASCII file as it is, which
// git apply reads as well as the quoted form.
GitArgs diff_command(GitArgs head, const std::vector<std::string>& tail) {
  head.insert(head.end(), common_diff_options().begin(), common_diff_options().end());
  head.emplace_back("--");
  head.insert(head.end(), tail.begin(), tail.end());
  return with_unquoted_paths(std::move(head));
}

GitOpError stale_side(std::string message, const std::string& path) {
  return build_git_failure(GitOpErrorKind::kStalePreview, std::move(message), "", {path});
}

}  // namespace change_diff_detail

bool is_binary_diff(std::string_view diff) {
  // Git writes its markers as lines of their own; inside a hunk every line
  // starts with its sign, so a text file's line that holds the words is no
  // marker.
  while (!diff.empty()) {
    const auto end = diff.find('\n');
    const std::string_view line = diff.substr(0, end);
    if (line.starts_with("GIT binary patch") || line.starts_with("Binary files ")) return true;
    if (end == std::string_view::npos) break;
    diff.remove_prefix(end + 1);
  }
  return false;
}

GitOutput run_git_output(const std::filesystem::path& repo, const GitArgs& args) {
  auto run = run_contained_git({.folder = repo, .args = args}, kGitReadLimit);
  if (!run.has_value()) return GitOutput{.stderr_text = run.error().text};
  return GitOutput{.stdout_text = to_valid_utf8(run->out),
                   .stderr_text = std::string(trim_white_space(to_valid_utf8(run->err))),
                   .success = run->exit_code == 0};
}

CappedDiff cap_diff_text(std::string text) {
  if (text.size() <= kChangeDiffLimit) return CappedDiff{.text = std::move(text)};
  std::size_t cut = kChangeDiffLimit;
  // Back to the first byte of a character that the cut would split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U) --cut;
  text.resize(cut);
  text += change_diff_detail::kTruncationMarker;
  return CappedDiff{.text = std::move(text), .truncated = true};
}

Result<std::string, GitOpError> load_side_diff(const std::filesystem::path& repo, const std::string& path,
                                               GitChangeArea area, const GitChangeEntry& entry,
                                               const std::vector<GitChangeEntry>& files) {
  using namespace change_diff_detail;
  const auto pathspecs = expand_rename_sources({path}, files);
  GitArgs args;
  if (area == GitChangeArea::kStaged) {
    if (!entry.staged) return fail(stale_side("That file is no longer staged.", path));
    args = diff_command({"--literal-pathspecs", "diff", "--cached"}, pathspecs);
  } else if (entry.untracked) {
    args = diff_command({"diff", "--no-index"}, {"/dev/null", path});
  } else {
    if (!entry.unstaged && !entry.conflicted) {
      return fail(stale_side("That file no longer has unstaged changes.", path));
    }
    args = diff_command({"--literal-pathspecs", "diff"}, pathspecs);
  }
  GitOutput output = run_git_output(repo, args);
  // "diff --no-index" exits 1 when the files differ: output counts, not status.
  if (!output.success && output.stdout_text.empty()) {
    return fail(unknown_git_failure("Couldn't load the selected file diff.", std::move(output.stderr_text)));
  }
  return std::move(output.stdout_text);
}

Result<GitChangeDiff, GitOpError> load_git_change_diff(const std::filesystem::path& repo, const std::string& path,
                                                       GitChangeArea area) {
  QZ_TRY_VOID(require_work_tree(repo));
  QZ_TRY_VOID(validate_change_path(path));
  QZ_TRY(GitChanges changes, capture_git_state_proof(repo));
  QZ_TRY(GitChangeEntry entry, find_change_entry(changes.files, path));
  QZ_TRY(std::string raw, load_side_diff(repo, path, area, entry, changes.files));

  GitChangeDiff answer{.path = path, .area = area, .proof = std::move(changes.proof)};
  answer.binary = is_binary_diff(raw);
  const bool too_large = raw.size() > kChangeDiffLimit;
  if (auto reason = check_hunk_eligibility(repo, entry, area, raw, answer.binary, too_large)) {
    answer.hunk_unsupported_reason = std::move(reason);
  } else if (auto hunks = parse_diff_hunks(area, path, raw); hunks.has_value()) {
    answer.hunks = std::move(*hunks);
    answer.hunk_mutation_supported = true;
  } else {
    answer.hunk_unsupported_reason = std::move(hunks).error();
  }
  CappedDiff capped = cap_diff_text(std::move(raw));
  answer.diff = std::move(capped.text);
  answer.truncated = capped.truncated;
  return answer;
}

}  // namespace qz::git
