/*
 * Provides checks for handover writes and builds a merge commit without a checkout. The builder
 * turns a merged tree into a commit object, then reads that commit back from git, using
 * parse_commit_parents for its parents, and returns it only if both parents and the tree are the
 * requested ones. A failure along the way leaves at most unreferenced objects behind, because no
 * ref is written.
 */
#include "git/handover/handover_helpers.hpp"

#include <fmt/format.h>

#include "core/text_debug.hpp"
#include "core/white_space.hpp"
#include "git/guards/write_guards.hpp"
#include "git/merge/merge_tree.hpp"
#include "git/probes/git_probes.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/output_lines.hpp"

namespace qz::git {

Result<void, GitOpError> ensure_branch_unchanged(const std::string& name, const std::string& current,
                                                 const std::optional<std::string>& expected) {
  if (!expected || *expected == current) return {};
  return fail(build_git_failure(
      GitOpErrorKind::kStalePreview,
      fmt::format("Branch \"{}\" changed after you selected it. Refresh branches and review it again.", name)));
}

GitTextOutput run_git_c_locale(const std::filesystem::path& folder, const GitArgs& args) {
  return run_git_text_with_limit(folder, args, kGitLongLimit);
}

// "C P1 P2" gives {"p1", "p2"}. A root commit's line holds only its own id, so it gives an empty
// list just as empty text does.
std::vector<std::string> parse_commit_parents(std::string_view text) {
  std::vector<std::string> words;
  while (!text.empty()) {
    const auto start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    const auto end = text.find_first_of(" \t\r\n");
    // For the last word `end` is npos, and substr then takes the rest of the text.
    words.emplace_back(lower_object_id(std::string(text.substr(0, end))));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end);
  }
  if (!words.empty()) words.erase(words.begin());
  return words;
}

bool has_glob_metacharacter(std::string_view text) { return text.find_first_of("*?[]{}") != std::string_view::npos; }

Result<HandoverMergeCommit, GitOpError> create_handover_merge_commit(const std::filesystem::path& folder,
                                                                     const std::string& source_name,
                                                                     const std::string& source_tip,
                                                                     const std::string& destination_name,
                                                                     const std::string& base_head) {
  QZ_TRY(std::string tree, write_merge_tree(folder, {.source = source_tip, .destination = base_head}));
  // commit-tree records parents in the order of the "-p" options. Base first is what the proof
  // below tests by position, and what reconcile_accepted_handover_merge later expects.
  auto created = run_git_text(folder, {"commit-tree", tree, "-p", base_head, "-p", source_tip, "-m",
                                       fmt::format("Merge handover {} into {}", source_name, destination_name)});
  if (!created.success || created.stdout_text.empty()) {
    return fail(unknown_git_failure(
        "Git could not create the immutable handover merge commit. No branch was changed.", created.stderr_text));
  }
  std::string commit = lower_object_id(created.stdout_text);
  auto listed = git_stdout_trimmed(folder, {"rev-list", "--parents", "-n", "1", commit});
  auto parents = listed ? std::optional(parse_commit_parents(*listed)) : std::nullopt;
  auto shown_tree = git_stdout_trimmed(folder, {"rev-parse", commit + "^{tree}"});
  if (shown_tree) shown_tree = lower_object_id(*shown_tree);
  // A failed query leaves an empty optional, which never counts as proof. If both tips were the
  // same commit, git would drop the duplicate parent and the size test would refuse the result.
  const bool proven = parents && parents->size() == 2 && (*parents)[0] == lower_object_id(base_head) &&
                      (*parents)[1] == lower_object_id(source_tip) && shown_tree == tree;
  if (!proven) {
    return fail(unknown_git_failure("The immutable handover merge commit could not be verified. No branch was changed.",
                                    fmt::format("parents={}, tree={}", debug_optional_list(parents),
                                                debug_optional(shown_tree))));
  }
  return HandoverMergeCommit{.commit = std::move(commit), .tree = std::move(tree)};
}

}  // namespace qz::git
