/*
 * Saves a reviewed handover text as a single new commit on a session branch.
 * save_handover_artifact compares branch, HEAD and files with the request and creates the file;
 * stream_handover_blob then stores its text as a git object, and commit_handover_in_isolated_index
 * builds a commit around that object in a temporary index. The commit is read back and checked
 * before update-ref moves the branch to it. A failure between creating the file and moving the
 * branch deletes the file; after the move, file and commit stay and the checkout's own index
 * receives the same entry.
 */
#include "git/handover/handover_artifact.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/ids/ids.hpp"
#include "core/text_debug.hpp"
#include "core/white_space.hpp"
#include "core/write_all.hpp"
#include "git/checkpoint/reviewed_checkpoint.hpp"
#include "git/guards/write_guards.hpp"
#include "git/handover/handover_file.hpp"
#include "git/history/diff_listing.hpp"
#include "git/index/index_tree.hpp"
#include "git/paths/path_listing.hpp"
#include "git/switch/switch_source_proof.hpp"
#include "git/probes/git_probes.hpp"
#include "git/probes/merge_state_checks.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/snapshot/head_tree_index.hpp"
#include "git/snapshot/private_temp_folder.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::git {
namespace handover_artifact_detail {

using Kind = GitOpErrorKind;
// Git's mode for a regular file that isn't executable. The temporary index entry is written with
// it and then checked against it.
constexpr const char* kHandoverMode = "100644";

// "<mode> <object> <stage>\t<path>" names `mode` and `object`.
bool index_entry_has_mode_and_object(std::string_view entry, const std::string& mode, const std::string& object) {
  // Only the three fields before the path are split off, so blanks in the path don't matter:
  // "100644 ab12 0\tnotes/a b.md" yields "100644", "ab12" and "0", and the loop stops. An empty
  // listing, as for an untracked path, yields no fields and the answer is false.
  std::vector<std::string_view> fields;
  while (!entry.empty() && fields.size() < 3) {
    const auto start = entry.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) break;
    entry.remove_prefix(start);
    const auto end = entry.find_first_of(" \t\r\n");
    fields.push_back(entry.substr(0, end));
    // Without a closing blank `end` is npos. The substr above then takes the rest, but
    // substr(npos) would throw, so the entry is emptied and the loop ends.
    entry = end == std::string_view::npos ? std::string_view() : entry.substr(end);
  }
  return fields.size() >= 3 && fields[0] == mode && fields[1] == object;
}

// Replaces any file list the error already had, so that a failure in a helper names the handover
// file.
GitOpError with_file(GitOpError error, const std::string& relative_path) {
  error.files = {relative_path};
  return error;
}

// A private file in the per-user temporary folder, removed when dropped.
struct PrivateTempFile {
  // Empty means that there is nothing to remove. Copying is deleted because two owners would each
  // unlink the same file.
  std::filesystem::path path;
  PrivateTempFile() = default;
  PrivateTempFile(const PrivateTempFile&) = delete;
  PrivateTempFile& operator=(const PrivateTempFile&) = delete;
  // Git writes an index by way of "<index>.lock", which an interrupted run can leave behind, so
  // that name is removed as well. Where no such file exists unlink just fails, and its result is
  // ignored.
  ~PrivateTempFile() {
    if (!path.empty()) {
      ::unlink(path.c_str());
      ::unlink((path.string() + ".lock").c_str());
    }
  }
};

}  // namespace handover_artifact_detail

Result<std::string, GitOpError> stream_handover_blob(const std::filesystem::path& root, const std::string& markdown) {
  using namespace handover_artifact_detail;
  // The runner gives git no standard input, so the exact bytes reach it
  // through a private file, hashed without any filter.
  constexpr const char* kPrepare = "Couldn't prepare the reviewed handover content for Git.";
  auto temp = private_git_temp_folder();
  if (!temp.has_value()) return fail(unknown_git_failure(kPrepare, temp.error()));
  PrivateTempFile content;
  content.path = *temp / ("quillarbor-handover-" + ids::new_uuid_v4() + ".md");
  // O_EXCL fails on a name that already exists instead of writing into that file, and 0600 limits
  // access to the owner.
  auto out = fs::open_no_follow(content.path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!out.has_value()) return fail(unknown_git_failure(kPrepare, out.error().display()));
  if (auto written = write_all(out->get(), markdown); !written.has_value()) {
    return fail(unknown_git_failure("Couldn't stream the complete reviewed handover content to Git.",
                                    written.error().display()));
  }
  // The file is complete at this point and is let go before git opens it by its path.
  out->reset();
  // -w stores the object instead of only printing its id. The isolated index later refers to the
  // content by that id alone.
  auto run = run_contained_git(
      {.folder = root, .args = {"hash-object", "-w", "--no-filters", "--", content.path.string()}}, kGitLongLimit);
  // No result at all means that git didn't run to its end; a nonzero exit code, handled next,
  // means that it ran and refused.
  if (!run.has_value()) {
    return fail(unknown_git_failure("Git stopped before storing the reviewed handover content.", run.error().text));
  }
  if (run->exit_code != 0) {
    return fail(unknown_git_failure("Git couldn't store the reviewed handover content.",
                                    std::string(trim_white_space(run->err))));
  }
  return normalize_object_id("handover blob", trim_white_space(run->out));
}

// Starts from the parent's tree and adds one entry, so a parent with three files gives a commit
// with four. The checkout's own index isn't used, which keeps whatever the user has staged out of
// the commit. No branch names the returned commit yet.
Result<IsolatedHandoverCommit, GitOpError> commit_handover_in_isolated_index(const std::filesystem::path& root,
                                                                             const std::string& parent,
                                                                             const std::string& relative_path,
                                                                             const std::string& blob,
                                                                             const std::string& message) {
  using namespace handover_artifact_detail;
  auto temp = private_git_temp_folder();
  if (!temp.has_value()) {
    return fail(unknown_git_failure("Couldn't prepare the reviewed handover commit. No branch was changed.",
                                    temp.error()));
  }
  PrivateTempFile index;
  index.path = *temp / ("quillarbor-handover-" + ids::new_uuid_v4() + ".index");
  // Runs one git command on the temporary index. A run that didn't complete and a nonzero exit
  // both become the given message, and success returns the trimmed output.
  const auto step = [&](std::vector<std::string> args, const char* failure) -> Result<std::string, GitOpError> {
    auto run = run_git_with_index_file(root, index.path, std::move(args));
    if (!run.has_value()) return fail(unknown_git_failure(failure, run.error()));
    if (run->exit_code != 0) return fail(unknown_git_failure(failure, std::string(trim_white_space(run->err))));
    return std::string(trim_white_space(run->out));
  };
  // Fills the new index with the parent's entries. Without this step write-tree would give a tree
  // holding the handover alone, and the commit would delete all other files.
  QZ_TRY_VOID(step({"read-tree", parent}, "Couldn't prepare the reviewed handover commit. No branch was changed."));
  // The form is "mode,object,path". It enters the object by id without reading the file in the
  // worktree, and --add is needed because the path isn't in the index yet.
  const std::string cache_info = fmt::format("{},{},{}", kHandoverMode, blob, relative_path);
  QZ_TRY_VOID(step({"update-index", "--add", "--cacheinfo", cache_info},
                   "Couldn't stage the handover in its isolated commit. No branch was changed."));
  constexpr const char* kUnverified = "Couldn't verify the isolated handover index. No branch was changed.";
  // Reads the entry back, so the tree is built only if the index really holds this mode and object
  // at the path.
  QZ_TRY(const std::string entry, step({"ls-files", "--stage", "--", relative_path}, kUnverified));
  if (!index_entry_has_mode_and_object(entry, kHandoverMode, blob)) return fail(unknown_git_failure(kUnverified, ""));
  constexpr const char* kNoTree = "Couldn't build the reviewed handover tree. No branch was changed.";
  QZ_TRY(const std::string tree, step({"write-tree"}, kNoTree));
  if (tree.empty()) return fail(unknown_git_failure(kNoTree, ""));
  // commit-tree works from the tree id and needs no index, so it runs as a plain git command. It
  // creates the object and moves no ref.
  auto committed = run_git_text(root, {"commit-tree", tree, "-p", parent, "-m", message});
  if (!committed.success || committed.stdout_text.empty()) {
    return fail(unknown_git_failure("Couldn't create the reviewed handover commit. No branch was changed.",
                                    committed.stderr_text));
  }
  return IsolatedHandoverCommit{.commit = committed.stdout_text, .tree = tree, .blob = blob, .mode = kHandoverMode};
}

// The handover file is created only after branch, HEAD and files match the request. From there
// until the branch has moved, each failure path calls remove_file before it returns. A new early
// exit in that stretch, one through QZ_TRY included, has to do the same or the file stays behind.
Result<HandoverArtifactCommit, GitOpError> save_handover_artifact(const HandoverArtifactRequest& request) {
  using namespace handover_artifact_detail;
  const auto& worktree = request.worktree;
  QZ_TRY_VOID(require_work_tree(worktree));
  const std::string branch(trim_white_space(request.expected_branch));
  const std::string expected_head(trim_white_space(request.expected_head));
  const std::string expected_tree(trim_white_space(request.expected_worktree_tree));
  if (branch.empty()) {
    return fail(build_git_failure(Kind::kInvalidName,
                                  "The session branch is missing. Refresh the workspace before saving the handover."));
  }
  if (is_blank(request.markdown)) {
    return fail(build_git_failure(
        Kind::kInvalidName, "The handover is empty. Add a goal, outcome, or next step before continuing."));
  }
  auto toplevel = git_stdout_trimmed(worktree, {"rev-parse", "--show-toplevel"});
  if (!toplevel) return fail(build_git_failure(Kind::kNotARepo, "This folder is not a Git repository."));
  const std::filesystem::path root(*toplevel);
  // From a subfolder git reports the root above it, so the two paths differ and the request is
  // rejected. The handover path is relative to the root.
  if (!same_checkout_path(worktree, root)) {
    return fail(build_git_failure(Kind::kInvalidName, "The handover must be saved from the session workspace root.",
                                  fmt::format("provided {}, repository root {}", worktree.string(), root.string())));
  }
  QZ_TRY_VOID(require_attached_session_branch(root, branch));
  auto head = git_stdout_trimmed(root, {"rev-parse", "HEAD"});
  if (!head) {
    return fail(unknown_git_failure("Save the project's first checkpoint before creating a handover.",
                                    "HEAD does not resolve to a commit"));
  }
  // Compared as text after trimming white space only, so the request must carry the full id as git
  // prints it; an abbreviated one doesn't match.
  if (*head != expected_head) {
    return fail(build_git_failure(Kind::kBranchMismatch,
                                  "The source checkpoint changed after review. Regenerate the handover before saving it.",
                                  fmt::format("expected HEAD {}, found {}", debug_quote(expected_head), debug_quote(*head))));
  }
  // This has to come before the handover file is created, since "add -A" would pick that file up
  // and the tree would differ. A tree that couldn't be written also counts as a mismatch.
  auto files_tree = write_head_tree_index(root, {"add", "-A"});
  if (files_tree != expected_tree) {
    return fail(build_git_failure(Kind::kDirtyTree,
                                  "The source files changed after review. Regenerate the handover before saving it.",
                                  fmt::format("expected tree {}, found {}", debug_quote(expected_tree),
                                              debug_optional(files_tree))));
  }

  QZ_TRY(const HandoverFile file, create_handover_file(root, branch, request.markdown));
  const auto remove_file = [&] { ::unlink(file.absolute_path.c_str()); };
  auto blob = stream_handover_blob(root, request.markdown);
  if (!blob.has_value()) {
    remove_file();
    return fail(with_file(std::move(blob).error(), file.relative_path));
  }
  // The parent is the head that was just compared with the request, not a new reading, so a later
  // move of the branch can't slip into the commit.
  auto isolated = commit_handover_in_isolated_index(root, *head, file.relative_path, *blob,
                                                    "handover: continue from " + branch);
  if (!isolated.has_value()) {
    remove_file();
    return fail(with_file(std::move(isolated).error(), file.relative_path));
  }
  const std::string& commit = isolated->commit;

  // The commit holds exactly the reviewed parent's tree plus this one file.
  const auto parent = git_stdout_trimmed(root, {"rev-parse", commit + "^"});
  const auto tree = git_stdout_trimmed(root, {"rev-parse", commit + "^{tree}"});
  const auto stored = git_stdout_trimmed(root, {"rev-parse", commit + ":" + file.relative_path});
  // -z gives the paths unquoted and separated by NUL bytes, so unusual names still compare equal.
  // --no-renames lists the paths as plain additions and deletions.
  const GitListing listed =
      run_git_listing(root, {"diff-tree", "--root", "--no-commit-id", "--name-only", "-r", "--no-renames", "-z",
                             commit});
  const auto paths = listed.success ? std::optional(split_nul_fields(listed.bytes)) : std::nullopt;
  // A reading that failed is an empty optional and compares unequal, so it is treated like a wrong
  // value. The path list must be exactly the one new file; a second changed path fails the check.
  if (parent != *head || tree != isolated->tree || stored != *blob || !paths || *paths != std::vector{file.relative_path}) {
    remove_file();
    return fail(build_git_failure(Kind::kUnknown,
                                  "The isolated handover commit could not be verified. Nothing was merged or deleted.",
                                  fmt::format("parent={}, tree={}, blob={}, paths={}", debug_optional(parent),
                                              debug_optional(tree), debug_optional(stored), debug_optional_list(paths)),
                                  {file.relative_path}));
  }

  // Several git commands have run since the first check. update-ref guards the value of the branch
  // but not which branch is checked out, and the index entry below goes into this checkout, so
  // both are read again.
  if (auto attached = require_attached_session_branch(root, branch); !attached.has_value()) {
    remove_file();
    return fail(std::move(attached).error());
  }
  if (git_stdout_trimmed(root, {"rev-parse", "HEAD"}) != *head) {
    remove_file();
    return fail(build_git_failure(
        Kind::kBranchMismatch, "This branch changed while the handover was being saved. Review the latest work and try again.",
        fmt::format("expected HEAD {}, found {}", *head, debug_optional(git_stdout_trimmed(root, {"rev-parse", "HEAD"})))));
  }
  // Moves the branch only if it still names the reviewed head. On refusal the file is removed, and
  // the new commit is left as an object that no branch names.
  auto moved = run_git_text(root, {"update-ref", "refs/heads/" + branch, commit, *head});
  if (!moved.success) {
    remove_file();
    return fail(build_git_failure(
        Kind::kBranchMismatch,
        "The source branch moved while the reviewed handover was being saved. The competing branch state was kept.",
        moved.stderr_text, {file.relative_path}));
  }

  // From here on the commit is on the branch and its file stays.
  auto synced = run_git_text(root, {"update-index", "--add", "--cacheinfo",
                                    fmt::format("100644,{},{}", *blob, file.relative_path)});
  // Without the entry added above, the index would lack a file that the new HEAD contains, and git
  // would show it as a staged deletion. These readings confirm that branch, HEAD and index agree.
  const auto branch_now = git_stdout_trimmed(root, {"symbolic-ref", "-q", "--short", "HEAD"});
  const auto head_now = git_stdout_trimmed(root, {"rev-parse", "HEAD"});
  const auto entry = git_stdout_trimmed(root, {"ls-files", "--stage", "--", file.relative_path});
  if (synced.success && branch_now == branch && head_now == commit && entry &&
      index_entry_has_mode_and_object(*entry, "100644", *blob)) {
    return HandoverArtifactCommit{.relative_path = file.relative_path, .commit_sha = commit};
  }
  // Nothing is rolled back here. The raw text shows the three readings if the index update itself
  // succeeded, and git's error if it didn't.
  return fail(build_git_failure(
      Kind::kUnknown,
      "The handover commit was created, but its checkout could not be synchronized safely. Nothing was merged or deleted.",
      synced.success ? fmt::format("branch={}, HEAD={}, index={}", debug_optional(branch_now), debug_optional(head_now),
                                   debug_optional(entry))
                     : synced.stderr_text,
      {file.relative_path}));
}

}  // namespace qz::git
