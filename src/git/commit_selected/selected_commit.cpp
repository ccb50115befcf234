/*
 * Runs a selective commit as a chain of checks around one real "git commit". commit_selected_paths
 * compares the request with a fresh inspection of the working tree, widens the selection with
 * rename sources, and has snapshot_selected_tree build the tree the commit ought to have. The real
 * index is first written to after that tree has passed the marker check and the index has been
 * captured. Once git has committed, read_commit_shape reads back what was recorded, and the
 * parents and tree must equal the prediction; otherwise the ref and then the index are put back.
 * Earlier failures only need the new files taken out of the index again.
 */
#include "git/commit_selected/selected_commit.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/ids/ids.hpp"
#include "core/white_space.hpp"
#include "git/commit/commit_recovery.hpp"
#include "git/commit_all/commit_all_changes.hpp"
#include "git/guards/write_guards.hpp"
#include "git/index/exclusive_temp_file.hpp"
#include "git/index/index_lock.hpp"
#include "git/index/index_snapshot.hpp"
#include "git/index/index_tree.hpp"
#include "git/probes/git_probes.hpp"
#include "git/probes/merge_state_checks.hpp"
#include "git/snapshot/private_temp_folder.hpp"
#include "git/status/source_inspection.hpp"

namespace qz::git {
namespace selected_commit_detail {

using Kind = GitOpErrorKind;

// Both limits apply to the selection after duplicates are dropped, and both are inclusive: exactly
// 20,000 paths pass, 20,001 do not. They bound the command lines built later, where each path
// travels as its own argument.
constexpr std::size_t kMaxSelectedPaths = 20'000;
constexpr std::size_t kMaxSelectedPathBytes = 524'288;

GitOpError selected_files_verify_error(std::string text) {
  return unknown_git_failure("Couldn't verify the selected files.", std::move(text));
}

// The selection in order, each path once, within the limits of one commit.
Result<std::vector<std::string>, GitOpError> distinct_selection(const std::vector<std::string>& selected) {
  if (selected.empty()) return fail(build_git_failure(Kind::kInvalidName, "Select at least one file to save."));
  std::vector<std::string> paths;
  std::set<std::string> seen;
  std::size_t bytes = 0;
  for (const auto& path : selected) {
    if (path.empty()) return fail(build_git_failure(Kind::kInvalidName, "A selected file path is empty."));
    // A repeated path is skipped before it is counted, so selecting "a.txt" twice costs one path
    // and 5 bytes.
    if (!seen.insert(path).second) continue;
    paths.push_back(path);
    bytes += path.size();
  }
  if (paths.size() > kMaxSelectedPaths || bytes > kMaxSelectedPathBytes) {
    return fail(build_git_failure(Kind::kInvalidName, "Too many files were selected for one checkpoint.",
                                  fmt::format("{} paths / {} path bytes", paths.size(), bytes)));
  }
  return paths;
}

// Linear search by exact path. The result points into `entries`, so it holds only while that
// vector is alive and unchanged; nullptr means the path is not listed.
const WorktreeSourceChange* find_entry(const std::vector<WorktreeSourceChange>& entries, const std::string& path) {
  for (const auto& entry : entries) {
    if (entry.path == path) return &entry;
  }
  return nullptr;
}

GitOpError selection_changed(std::vector<std::string> files) {
  return build_git_failure(Kind::kDirtyTree,
                           "The selected files changed while you were reviewing them. Review the current list and "
                           "try again.",
                           "", std::move(files));
}

// The selection must still be what the user reviewed: the same HEAD and
// working tree, and every selected path listed with the reviewed entry.
Result<void, GitOpError> check_selection_fresh(const SelectedCommitRequest& request,
                                               const WorktreeSourceChanges& captured,
                                               const std::vector<std::string>& paths) {
  // Each expectation is checked only when the request carries it. With an expected HEAD, a
  // repository that has no commit now counts as changed too.
  if (request.expected_head && (!captured.head_sha || *captured.head_sha != *request.expected_head)) {
    return fail(build_git_failure(
        Kind::kDirtyTree, "The project branch changed while you were reviewing it. Review the current list and try again.",
        "", paths));
  }
  if (request.expected_snapshot && captured.source_snapshot_sha != request.expected_snapshot) {
    return fail(build_git_failure(
        Kind::kDirtyTree, "The project files changed while you were reviewing them. Review the current list and try again.",
        "", paths));
  }
  if (captured.changes.empty()) {
    return fail(build_git_failure(Kind::kNothingToCommit, "There's nothing new to save yet."));
  }
  std::vector<std::string> missing;
  for (const auto& path : paths) {
    if (find_entry(captured.changes, path) == nullptr) missing.push_back(path);
  }
  if (!missing.empty()) return fail(selection_changed(std::move(missing)));
  // Without reviewed entries, being listed in the fresh inspection is all that is asked of a path.
  if (!request.reviewed_changes) return {};
  std::set<std::string> reviewed_paths;
  for (const auto& entry : *request.reviewed_changes) reviewed_paths.insert(entry.path);
  // The paths that differ name what to look at again; a review that only
  // listed a file more than was selected has none to name, so the whole
  // selection goes back.
  std::vector<std::string> changed;
  for (const auto& path : paths) {
    if (reviewed_entry_changed(path, *request.reviewed_changes, captured.changes)) changed.push_back(path);
  }
  if (!changed.empty()) return fail(selection_changed(std::move(changed)));
  // By now each selected path is known to be among the reviewed ones, so equal counts mean equal
  // sets. With a and b selected but a, b and c reviewed, 2 differs from 3 and the request is
  // refused. Using a set keeps a path reviewed twice from upsetting the count.
  if (reviewed_paths.size() != paths.size()) return fail(selection_changed(paths));
  return {};
}

// Builds a git command line that takes paths as plain names. "--literal-pathspecs" is an option of
// git itself and so must precede the subcommand; it stops a file called "*.txt" from matching
// others. The "--" keeps a name such as "-q" from being read as an option. For {"reset", "-q"} and
// a.txt the result is: --literal-pathspecs reset -q -- a.txt.
GitArgs literal_path_args(std::initializer_list<std::string> head, const std::vector<std::string>& paths) {
  GitArgs args{"--literal-pathspecs"};
  args.insert(args.end(), head.begin(), head.end());
  args.emplace_back("--");
  args.insert(args.end(), paths.begin(), paths.end());
  return args;
}

// The failing step's error text, with the clean-up's when that failed too.
std::string with_cleanup(const std::string& failure, const std::optional<GitTextOutput>& cleanup) {
  // No value means there was nothing to clean up, which reads the same as a clean-up that worked.
  if (!cleanup || cleanup->success) return failure;
  return fmt::format("{}\nFailed to restore temporary index entries: {}", failure, cleanup->stderr_text);
}

// What a commit is judged by. Ids are stored in lower case and parents in commit order, so both
// can be compared directly with the snapshot's id and the expected parents.
struct CommitShape {
  std::string tree;
  std::vector<std::string> parents;
};

std::optional<CommitShape> read_commit_shape(const std::filesystem::path& folder, const std::string& commit) {
  // The tree on the first line, the parents (none for a first commit) on
  // the second.
  auto listed = run_git_raw(folder, {"show", "-s", "--format=%T%n%P", commit});
  if (!listed) return std::nullopt;
  const auto newline = listed->find('\n');
  // Without a line break the output cannot be split into tree and parents, and the caller treats
  // the commit as unreadable rather than as one without parents.
  if (newline == std::string::npos) return std::nullopt;
  CommitShape shape{.tree = lower_object_id(listed->substr(0, newline)), .parents = {}};
  std::string_view rest = trim_white_space(std::string_view(*listed).substr(newline + 1));
  // Takes one id per turn. For "p1 p2" the first turn stores p1 and leaves "p2"; the second finds
  // no space, stores p2 and empties the rest. For a first commit the trimmed line is already
  // empty, so the list stays empty.
  while (!rest.empty()) {
    const auto space = rest.find(' ');
    shape.parents.push_back(lower_object_id(std::string(rest.substr(0, space))));
    rest = space == std::string_view::npos ? std::string_view() : trim_white_space(rest.substr(space));
  }
  return shape;
}

// The commit a hook changed was taken back (or could not be): what was
// expected, what was committed, and how each recovery step went.
GitOpError hook_changed_commit(const std::vector<std::string>& expected_parents, const std::string& snapshot,
                               const std::optional<CommitShape>& committed, const Result<void, std::string>& ref,
                               const Result<void, std::string>& index, std::vector<std::string> paths) {
  // Both steps must have worked before the message may say that nothing was committed. A restored
  // index with an unmoved branch still leaves the hook's commit in place.
  const bool recovered = ref.has_value() && index.has_value();
  const std::string committed_text =
      committed ? fmt::format("[{}], tree {}", fmt::join(committed->parents, ", "), committed->tree) : "unreadable";
  return build_git_failure(
      Kind::kStalePreview,
      recovered ? "A Git hook changed the selected files while committing. The commit was rolled back. Nothing was "
                  "committed."
                : "A Git hook changed the selected files while committing, and Quillarbor could not safely roll the "
                  "commit back. Review Git before continuing.",
      fmt::format("expected parents [{}], tree {}; committed parents {}; ref rollback: {}; index restore: {}",
                  fmt::join(expected_parents, ", "), snapshot, committed_text, ref.has_value() ? "ok" : ref.error(),
                  index.has_value() ? "ok" : index.error()),
      std::move(paths));
}

}  // namespace selected_commit_detail

bool reviewed_entry_changed(const std::string& path, const std::vector<WorktreeSourceChange>& reviewed,
                            const std::vector<WorktreeSourceChange>& fresh) {
  const auto* seen = selected_commit_detail::find_entry(reviewed, path);
  if (seen == nullptr) return true;
  const auto* now = selected_commit_detail::find_entry(fresh, path);
  // A file that has vanished from the fresh list counts as changed, just like one whose entry
  // differs.
  return now == nullptr || !(*now == *seen);
}

// `taken` is shared by the calls for one commit, so a path that is both selected and the source of
// another selected rename is added once, whichever comes first.
void collect_commit_paths(const WorktreeSourceChange& entry, std::vector<std::string>& paths,
                          std::set<std::string>& taken) {
  if (taken.insert(entry.path).second) paths.push_back(entry.path);
  // A rename is a deletion plus an addition. For a.txt renamed to b.txt both names are needed:
  // with b.txt alone, the commit would add the new file and still keep the old one.
  if (entry.status == WorktreeSourceChangeStatus::kRenamed && entry.previous_path &&
      taken.insert(*entry.previous_path).second) {
    paths.push_back(*entry.previous_path);
  }
}

std::string selected_commit_result_message(const std::optional<std::string>& branch) {
  return branch ? fmt::format("Selected files committed on \"{}\". Nothing was merged.", *branch)
                : "Selected files committed on the current checkout. Nothing was merged.";
}

GitTextOutput unstage_paths(const std::filesystem::path& folder, const std::vector<std::string>& paths, bool has_head) {
  using selected_commit_detail::literal_path_args;
  if (has_head) return run_git_text(folder, literal_path_args({"reset", "-q"}, paths));
  // "--cached" leaves the working files alone, and "--ignore-unmatch" keeps the command from
  // failing on a path that never reached the index, as can happen when staging itself failed.
  return run_git_text(folder, literal_path_args({"rm", "--cached", "--ignore-unmatch", "-q"}, paths));
}

// Loads the base tree into a fresh index, lays the current state of the paths over it and writes
// the result as a tree. Files outside `paths` therefore keep their content from `base`, even when
// they are edited or staged. The tree serves twice: for the marker check, and as the exact result
// the real commit must match.
Result<std::string, GitOpError> snapshot_selected_tree(const std::filesystem::path& folder, const std::string& base,
                                                       const std::vector<std::string>& paths) {
  auto temp = private_git_temp_folder();
  if (!temp.has_value()) {
    return fail(unknown_git_failure("Couldn't prepare the selected-commit safety snapshot. Nothing was committed.",
                                    temp.error()));
  }
  const auto index = *temp / fmt::format("quillarbor-selected-{}.index", ids::new_uuid_v4());
  // Set up before git first writes the index, so that each return below, failures included,
  // removes it.
  const RemoveOnExit remove_index(index);
  // A run can fail in two ways: it has no result, and the error is the runner's text, or git
  // exited with a failure, and the text comes from its output. Call this only after one of them
  // has happened.
  const auto error_text = [](const Result<GitRunOutput, std::string>& run) {
    return run.has_value() ? git_failure_text(*run, "") : run.error();
  };
  auto read = run_git_with_index_file(folder, index, {"read-tree", base});
  if (!read.has_value() || read->exit_code != 0) {
    return fail(unknown_git_failure("Couldn't prepare the selected-commit safety snapshot. Nothing was committed.",
                                    error_text(read)));
  }
  // "-A" also records deletions, so a selected file that is gone from the working tree leaves the
  // snapshot as well. This is the step that turns file contents into blobs, where git applies
  // clean filters.
  auto added = run_git_with_index_file(folder, index, selected_commit_detail::literal_path_args({"add", "-A"}, paths),
                                       RepositoryPrograms::kCheckoutFilters);
  if (!added.has_value() || added->exit_code != 0) {
    return fail(build_git_failure(GitOpErrorKind::kDirtyTree,
                                  "The selected files changed before their safety snapshot completed. Nothing was "
                                  "committed.",
                                  error_text(added)));
  }
  auto tree = write_tree_from_index_file(folder, index);
  if (!tree.has_value() || tree->empty()) {
    return fail(unknown_git_failure("Couldn't verify the selected-commit safety snapshot. Nothing was committed.",
                                    tree.has_value() ? "" : tree.error()));
  }
  // Lower case, like the ids from read_commit_shape, since the two are compared as plain strings.
  return lower_object_id(*tree);
}

// The order matters: checks that only read come first, then the private snapshot, then the capture
// of the real index, and only then staging and committing. A refusal before the staging step
// leaves the index with nothing to undo.
Result<GitOpResult, GitOpError> commit_selected_paths(const std::filesystem::path& folder,
                                                      const SelectedCommitRequest& request) {
  using namespace selected_commit_detail;
  QZ_TRY_VOID(require_work_tree(folder));
  QZ_TRY_VOID(ensure_no_merge_in_progress(folder));
  const std::string message(trim_white_space(request.message));
  if (message.empty()) return fail(build_git_failure(Kind::kInvalidName, "Add a short note about what you changed."));
  QZ_TRY(auto paths, distinct_selection(request.selected_paths));
  auto captured = inspect_worktree_source_changes(folder);
  if (!captured.has_value()) return fail(selected_files_verify_error(captured.error()));
  if (!captured->is_git_repo) return fail(build_git_failure(Kind::kNotARepo, "This folder is not a Git repository."));
  QZ_TRY_VOID(check_selection_fresh(request, *captured, paths));

  std::vector<std::string> commit_paths;
  std::vector<std::string> new_files;
  std::set<std::string> taken;
  for (const auto& path : paths) {
    // The dereference relies on check_selection_fresh having refused any path without an entry in
    // `captured`.
    const auto& entry = *find_entry(captured->changes, path);
    if (entry.status == WorktreeSourceChangeStatus::kUnmerged) {
      return fail(build_git_failure(Kind::kMergeConflict, "Resolve the conflicted files before saving this checkpoint.",
                                    "", {path}));
    }
    collect_commit_paths(entry, commit_paths, taken);
    // Untracked files are remembered apart, because "git commit --only" accepts just paths git
    // already knows. They need an index entry first, and that entry has to go again if the commit
    // fails.
    if (entry.kind == WorktreeSourceChangeKind::kUntracked) new_files.push_back(entry.path);
  }

  // No value means there is no commit yet. That choice runs through the rest: the empty tree
  // becomes the base, no parent is expected, new files are unstaged with "rm --cached", and the
  // result is not undoable.
  const auto head = git_stdout_trimmed(folder, {"rev-parse", "HEAD"});
  std::string base;
  if (head) {
    base = *head;
  } else {
    QZ_TRY(base, prepare_empty_tree_baseline(folder));
  }
  QZ_TRY(const std::string snapshot, snapshot_selected_tree(folder, base, commit_paths));
  // Compares the base with the snapshot, so markers that were already committed do not block, and
  // neither do markers in files outside the selection.
  QZ_TRY(auto markers, check_no_conflict_markers(folder, base, snapshot));
  if (!markers.empty()) {
    return fail(build_git_failure(Kind::kMergeConflict,
                                  "The selected commit still contains newly added conflict markers. Resolve them "
                                  "before committing.",
                                  "isolated selected-tree diff found leftover conflict markers", std::move(markers)));
  }
  // What the rollback needs should a hook change the commit: the ref HEAD
  // follows and the exact index bytes before anything was staged.
  const auto head_ref = git_stdout_trimmed(folder, {"symbolic-ref", "-q", "HEAD"});
  // Must stay ahead of "add -N" below; taken later, the capture would contain the intent-to-add
  // entries and a rollback would leave them behind.
  QZ_TRY(IndexSnapshot index_before, snapshot_git_index(folder));

  // Undoes the intent-to-add step after a failure. It yields no value when there were no new
  // files, which with_cleanup reads as nothing to report.
  const auto take_out_new_files = [&]() -> std::optional<GitTextOutput> {
    if (new_files.empty()) return std::nullopt;
    return unstage_paths(folder, new_files, head.has_value());
  };
  if (!new_files.empty()) {
    auto intended = run_git_text(folder, literal_path_args({"add", "-N"}, new_files));
    if (!intended.success) {
      // The clean-up runs here as well, since git may have recorded some of the files before it
      // failed on another.
      return fail(build_git_failure(Kind::kDirtyTree, "The selected new files changed before they could be staged.",
                                    with_cleanup(intended.stderr_text, take_out_new_files())));
    }
  }
  // The user's commit hooks run; the proof below takes back a commit they
  // changed.
  auto committed = run_git_user_write(folder, literal_path_args({"commit", "--only", "-m", message}, commit_paths),
                                      request.commit_limit);
  // The commit failed, so the branch needs no rollback. Only the intent-to-add entries have to go.
  if (!committed.success) {
    return fail(unknown_git_failure("Couldn't create the selected commit. Nothing was merged.",
                                    with_cleanup(with_leftover_index_lock(folder, committed), take_out_new_files())));
  }

  // Hooks ran inside the commit: it stands only with the reviewed parent
  // and exactly the snapshot's tree.
  const auto new_head = git_stdout_trimmed(folder, {"rev-parse", "--verify", "HEAD"});
  // If the new HEAD or its commit cannot be read there is no shape, and the check below then
  // treats the commit as changed.
  const auto shape = new_head ? read_commit_shape(folder, *new_head) : std::nullopt;
  const std::vector<std::string> expected_parents =
      head ? std::vector<std::string>{lower_object_id(*head)} : std::vector<std::string>{};
  if (!shape || shape->parents != expected_parents || shape->tree != snapshot) {
    // The ref goes back first, then the index. The index is restored even when the ref could not
    // be moved, and the error reports both outcomes. Putting back the whole index also removes the
    // intent-to-add entries, so take_out_new_files is not called here.
    auto rolled_back = roll_back_commit_ref(folder, head_ref, head, new_head);
    auto restored = restore_git_index(index_before);
    return fail(hook_changed_commit(expected_parents, snapshot, shape, rolled_back, restored, paths));
  }

  // On a detached HEAD there is no branch name; the message then speaks of the current checkout
  // and the branch fields stay without a value.
  const auto branch = git_stdout_trimmed(folder, {"symbolic-ref", "-q", "--short", "HEAD"});
  // The undo token pairs the state to return to (the previous branch and commit) with the state
  // expected at that time (this branch and the new commit). A first commit has no earlier commit
  // to return to and is marked as not undoable.
  return GitOpResult{.message = selected_commit_result_message(branch),
                     .undo = UndoToken{.op = "commit",
                                       .prev_branch = branch,
                                       .prev_sha = head.value_or(""),
                                       .branch_name = std::nullopt,
                                       .undoable = head.has_value(),
                                       .expected_branch = branch,
                                       .expected_sha = new_head,
                                       .branch_sha = std::nullopt},
                     .new_sha = new_head,
                     .branch = branch};
}

}  // namespace qz::git
