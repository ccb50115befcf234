/*
 * Stages and unstages files through git, with the four commands each opening the same guarded
 * change before anything else. The change list read there drives the rest: a selection is checked
 * by select_changed_paths, widened by expand_rename_sources, and handed to git after "--". Success
 * messages count the selection before it is widened, so a rename counts as one file. Staging ends
 * in run_git_write; unstaging first picks its git command by whether HEAD resolves, then calls
 * finish_git_change itself.
 */
#include "git/changes/path_staging.hpp"

#include <algorithm>
#include <set>

#include "git/changes/change_list.hpp"
#include "git/changes/rename_sources.hpp"
#include "git/guards/write_guards.hpp"

namespace qz::git {
namespace path_staging_detail {

// Members are destroyed in reverse order, so the reservation goes last. A command keeps the whole
// struct in a local, which holds the repository until its result has been built.
struct GuardedChange {
  RepositoryReservation reservation;
  GitChanges changes;
};

// The common opening of every staging command. The reservation is taken
// before any git runs and lives in the answer, so the caller holds it to
// its end.
Result<GuardedChange, GitOpError> open_guarded_change(const std::filesystem::path& repo,
                                                      const GitStateProof& expected_proof) {
  QZ_TRY(RepositoryReservation reservation, reserve_repository(repo));
  QZ_TRY_VOID(require_work_tree(repo));
  QZ_TRY(GitChanges changes, capture_git_state_proof(repo));
  // The proof and the file list come from one capture, so once the proof matches, the commands can
  // check selections against changes.files without reading the list again.
  QZ_TRY_VOID(ensure_proof_matches(expected_proof, changes.proof));
  return GuardedChange{std::move(reservation), std::move(changes)};
}

// With "Staged", a count of 1 gives "Staged 1 file." and a count of 3 gives "Staged 3 files.".
std::string counted_files(const char* verb, std::size_t count) {
  return std::string(verb) + " " + std::to_string(count) + " file" + (count == 1 ? "" : "s") + ".";
}

// The "--" ends git's options and revisions, so a file named like a flag or a branch is still read
// as a path.
GitArgs with_pathspecs(GitArgs args, const std::vector<std::string>& pathspecs) {
  args.emplace_back("--");
  args.insert(args.end(), pathspecs.begin(), pathspecs.end());
  return args;
}

}  // namespace path_staging_detail

Result<std::vector<std::string>, GitOpError> select_changed_paths(const std::vector<std::string>& paths,
                                                                  const std::vector<GitChangeEntry>& files) {
  if (paths.empty()) return fail(build_git_failure(GitOpErrorKind::kInvalidName, "Select at least one changed file."));
  // The set holds views into the entries' path strings, so `files` must stay unchanged while it is
  // in use.
  std::set<std::string_view> changed;
  for (const GitChangeEntry& entry : files) changed.insert(entry.path);
  std::vector<std::string> selected;
  for (const std::string& path : paths) {
    // Both checks come before the lookup, so a path they refuse is reported with their error and
    // not as stale.
    QZ_TRY_VOID(validate_change_path(path));
    QZ_TRY_VOID(refuse_undecodable_selection(files, path));
    if (!changed.contains(path)) {
      return fail(build_git_failure(
          GitOpErrorKind::kStalePreview,
          "A selected file is no longer part of the reviewed changes. Refresh Git and try again.", "", {path}));
    }
    // The linear search keeps the caller's order: a, b, a becomes a, b.
    if (std::ranges::find(selected, path) == selected.end()) selected.push_back(path);
  }
  return selected;
}

// Takes no reservation and compares no proof itself, so the caller must already hold a
// GuardedChange.
Result<GitOpResult, GitOpError> run_git_write(const std::filesystem::path& repo, const GitArgs& args,
                                              const std::string& success_message,
                                              const std::string& failure_message) {
  GitTextOutput run = run_git_text(repo, args);
  if (!run.success) return fail(unknown_git_failure(failure_message, std::move(run.stderr_text)));
  return finish_git_change(repo, success_message);
}

// The list must not be empty: reset with nothing after "--" would act on the whole index.
// unstage_selected_paths meets this because select_changed_paths refuses an empty selection.
Result<void, GitOpError> unstage_paths_in_index(const std::filesystem::path& repo,
                                                const std::vector<std::string>& pathspecs) {
  using namespace path_staging_detail;
  // Before the first commit HEAD resolves to nothing, and reset would have no tree to restore
  // entries from.
  const bool has_head = git_stdout_trimmed(repo, {"rev-parse", "--verify", "HEAD"}).has_value();
  // In the rm form, -r admits folders, -f skips git's up-to-date check, and --ignore-unmatch keeps
  // a pathspec without an index entry from failing the whole run.
  const GitArgs args =
      has_head ? with_pathspecs({"--literal-pathspecs", "reset", "--mixed", "HEAD"}, pathspecs)
               : with_pathspecs({"--literal-pathspecs", "rm", "--cached", "-r", "-f", "--ignore-unmatch"}, pathspecs);
  GitTextOutput run = run_git_text(repo, args);
  if (!run.success) {
    return fail(unknown_git_failure("Couldn't unstage the selected files.", std::move(run.stderr_text)));
  }
  return {};
}

Result<GitOpResult, GitOpError> stage_git_paths(const std::filesystem::path& repo,
                                                const std::vector<std::string>& paths,
                                                const GitStateProof& expected_proof) {
  using namespace path_staging_detail;
  QZ_TRY(GuardedChange guarded, open_guarded_change(repo, expected_proof));
  QZ_TRY(std::vector<std::string> selected, select_changed_paths(paths, guarded.changes.files));
  // Selecting new.txt, renamed from old.txt, passes both names; -A then records the removal of
  // old.txt along with the new file.
  const auto pathspecs = expand_rename_sources(selected, guarded.changes.files);
  return run_git_write(repo, with_pathspecs({"--literal-pathspecs", "add", "-A"}, pathspecs),
                       counted_files("Staged", selected.size()), "Couldn't stage the selected files.");
}

Result<GitOpResult, GitOpError> stage_all_git_changes(const std::filesystem::path& repo,
                                                      const GitStateProof& expected_proof) {
  using namespace path_staging_detail;
  QZ_TRY(GuardedChange guarded, open_guarded_change(repo, expected_proof));
  // "add -A" succeeds with nothing to add, so without this test an empty list would be reported as
  // staged.
  if (guarded.changes.files.empty()) {
    return fail(build_git_failure(GitOpErrorKind::kNothingToCommit, "There are no changes to stage."));
  }
  return run_git_write(repo, {"add", "-A"}, "Staged all changes.", "Couldn't stage all changes.");
}

Result<GitOpResult, GitOpError> unstage_selected_paths(const std::filesystem::path& repo,
                                                       const std::vector<std::string>& paths,
                                                       const GitStateProof& expected_proof) {
  using namespace path_staging_detail;
  QZ_TRY(GuardedChange guarded, open_guarded_change(repo, expected_proof));
  QZ_TRY(std::vector<std::string> selected, select_changed_paths(paths, guarded.changes.files));
  // The loop finishes before git is asked to change the index, so one path with nothing staged
  // refuses the whole selection.
  for (const std::string& path : selected) {
    auto entry = std::ranges::find(guarded.changes.files, path, &GitChangeEntry::path);
    if (entry != guarded.changes.files.end() && !entry->staged) {
      return fail(build_git_failure(GitOpErrorKind::kStalePreview,
                                    "A selected file is no longer staged. Refresh Git and try again.", "", {path}));
    }
  }
  QZ_TRY_VOID(unstage_paths_in_index(repo, expand_rename_sources(selected, guarded.changes.files)));
  return finish_git_change(repo, counted_files("Unstaged", selected.size()));
}

Result<GitOpResult, GitOpError> unstage_all_git_changes(const std::filesystem::path& repo,
                                                        const GitStateProof& expected_proof) {
  using namespace path_staging_detail;
  QZ_TRY(GuardedChange guarded, open_guarded_change(repo, expected_proof));
  if (guarded.changes.staged_count == 0) {
    return fail(build_git_failure(GitOpErrorKind::kNothingToCommit, "There are no staged files to unstage."));
  }
  // A mixed reset without paths returns the whole index to HEAD, and read-tree --empty needs no
  // commit. Neither form touches the files on disk.
  const bool has_head = git_stdout_trimmed(repo, {"rev-parse", "--verify", "HEAD"}).has_value();
  GitTextOutput run = has_head ? run_git_text(repo, {"reset", "--mixed", "HEAD", "--"})
                               : run_git_text(repo, {"read-tree", "--empty"});
  if (!run.success) return fail(unknown_git_failure("Couldn't unstage all files.", std::move(run.stderr_text)));
  return finish_git_change(repo, "Unstaged all files.");
}

}  // namespace qz::git
