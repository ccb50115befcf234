/*
 * Turns git's answers into the refusals and proofs that a guarded commit needs. The index and
 * MERGE_HEAD probes decide whether a merge is still open, and a diff between two trees gives the
 * paths that gain conflict markers. Ids pass a check on their form first, and only then is git
 * asked whether the object exists with the wanted kind. No state is kept between calls, so each
 * answer holds only for the moment git ran.
 */
#include "git/probes/merge_state_checks.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/text_debug.hpp"
#include "core/unicode_case.hpp"
#include "core/white_space.hpp"
#include "git/conflict_marker_line.hpp"
#include "git/guards/write_guards.hpp"
#include "git/probes/git_probes.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {
namespace merge_state_checks_detail {

// Appends to `paths` and never clears it, so several outputs can be gathered in one list. Lines
// the parser does not recognise are skipped, duplicates are kept, and a last line without a line
// end is still read.
void collect_marker_paths(std::string_view text, std::vector<std::string>& paths) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Output ending in CRLF leaves a '\r' after the split at '\n'; it is dropped before the line
    // is parsed.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto path = parse_conflict_marker_line(line)) paths.push_back(std::move(*path));
  }
}

}  // namespace merge_state_checks_detail

// Both probes are needed: conflicts can sit in the index without a MERGE_HEAD, as after a stopped
// cherry-pick, and MERGE_HEAD outlives the last resolved path until the merge is committed. In
// that second case the refusal carries an empty file list.
Result<void, GitOpError> ensure_no_merge_in_progress(const std::filesystem::path& folder) {
  QZ_TRY(auto unmerged, list_unmerged_paths(folder));
  QZ_TRY(bool merging, merge_head_exists(folder));
  if (!merging && unmerged.empty()) return {};
  return fail(build_git_failure(GitOpErrorKind::kMergeConflict,
                                "A merge is still being resolved. Finish or abort it before saving another checkpoint.",
                                merging ? "MERGE_HEAD exists" : "the index contains unmerged entries",
                                std::move(unmerged)));
}

Result<std::vector<std::string>, GitOpError> check_no_conflict_markers(const std::filesystem::path& folder,
                                                                       const std::string& base,
                                                                       const std::string& tree) {
  // It reads every changed blob of a whole branch, which may well take
  // longer than a quick read.
  auto run = run_git_text_with_limit(folder, {"diff", "--check", "--no-ext-diff", base, tree, "--"}, kGitLongLimit);
  std::vector<std::string> paths;
  merge_state_checks_detail::collect_marker_paths(run.stdout_text, paths);
  merge_state_checks_detail::collect_marker_paths(run.stderr_text, paths);
  // "diff --check" also exits non-zero for whitespace findings; only a
  // failure that named no file and said why is a failure.
  if (!run.success && paths.empty() && !run.stderr_text.empty()) {
    return fail(unknown_git_failure("Git could not verify the merged content for conflict markers.", run.stderr_text));
  }
  // std::unique drops only neighbouring duplicates, so the sort has to come first; one file with
  // three marker lines is then reported once.
  std::ranges::sort(paths);
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

Result<std::string, GitOpError> normalize_object_id(std::string_view name, std::string_view text) {
  const std::string_view id = trim_white_space(text);
  // These are the full lengths of SHA-1 and SHA-256 ids; an abbreviation such as "a1b2c3d" or a
  // branch name is refused.
  if ((id.size() == 40 || id.size() == 64) && std::ranges::all_of(id, is_ascii_hex_digit)) {
    return lower_object_id(std::string(id));
  }
  return fail(build_git_failure(GitOpErrorKind::kInvalidName,
                                fmt::format("The {} is not a complete Git commit ID.", name),
                                fmt::format("{}: {}", name, debug_quote(id))));
}

Result<std::string, GitOpError> verify_exact_object(const std::filesystem::path& folder, std::string_view name,
                                                    std::string_view text, std::string_view kind) {
  QZ_TRY(std::string id, normalize_object_id(name, text));
  // Not --quiet: git's own reason is the refusal's detail.
  auto run = run_git_text(folder, {"rev-parse", "--verify", "--end-of-options", fmt::format("{}^{{{}}}", id, kind)});
  // The "^{commit}" or "^{tree}" suffix makes git peel the object, so an annotated tag's id
  // resolves to another id. Comparing with the input refuses that case too.
  if (run.success && lower_object_id(run.stdout_text) == id) return id;
  return fail(build_git_failure(GitOpErrorKind::kBranchMismatch, fmt::format("Git could not verify the exact {}.", name),
                                run.stderr_text.empty() ? run.stdout_text : run.stderr_text));
}

}  // namespace qz::git
