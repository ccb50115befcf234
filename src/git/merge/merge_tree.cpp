/*
 * Computes a merge's tree id by running git and turns its exit code and output into either that id
 * or a typed failure. write_merge_tree tries the single-command way first and hands over to
 * write_legacy_merge_tree only when a failed run printed nothing on stdout. The legacy path fills
 * a private index and work tree, merges there and writes the index out as a tree; ScratchFolder
 * owns that folder for the length of the call. Both paths end in confirm_tree, and both report
 * conflicts with the same kOverlap text plus the conflicted paths.
 */
#include "git/merge/merge_tree.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/guards/write_guards.hpp"
#include "git/history/diff_listing.hpp"
#include "git/probes/git_probes.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/runner/output_lines.hpp"
#include "git/snapshot/private_temp_folder.hpp"

namespace qz::git {
namespace merge_tree_detail {

constexpr const char* kOverlap =
    "Some changes overlap. The base checkout was not changed; the source worktree and branch were kept.";

// Runs git without the private index and work tree. Objects written under run_isolated still land
// in the repository's own object store, because only the index and work tree are redirected there,
// so confirm_tree can look them up from here.
GitTextOutput run_in_repository(const std::filesystem::path& repository, const MergeTreeSides& sides, GitArgs args) {
  return run_git_command_text({.folder = repository, .args = std::move(args), .program = sides.program},
                              kGitReadLimit);
}

// The merge's own index and work tree; git may rewrite every file of the
// destination tree there, so it gets the long limit.
GitTextOutput run_isolated(const std::filesystem::path& repository, const MergeTreeSides& sides,
                           const std::filesystem::path& scratch, GitArgs args) {
  return run_git_command_text({.folder = repository,
                               .args = std::move(args),
                               .env = {"GIT_INDEX_FILE=" + (scratch / "index").string(),
                                       "GIT_WORK_TREE=" + (scratch / "worktree").string()},
                               .program = sides.program},
                              kGitLongLimit);
}

// Falls back to stdout because git prints some merge messages, such as conflict notices, there.
// The result refers into run and must not outlive it.
const std::string& error_or_output(const GitTextOutput& run) {
  return run.stderr_text.empty() ? run.stdout_text : run.stderr_text;
}

// Peels the id to a tree and demands the very same id back. A missing object fails, and a commit's
// id is refused because it resolves to the different id of its tree. The comparison is by text, so
// tree must already be in the form lower_object_id gives, as both callers ensure.
Result<std::string, GitOpError> confirm_tree(const std::filesystem::path& repository, const MergeTreeSides& sides,
                                             const std::string& tree, const char* invalid_message) {
  auto verified = run_in_repository(repository, sides, {"rev-parse", "--verify", tree + "^{tree}"});
  if (!verified.success || lower_object_id(verified.stdout_text) != tree) {
    return fail(unknown_git_failure(invalid_message, verified.stderr_text));
  }
  return tree;
}

// A private folder removed with everything in it when the merge is done.
class ScratchFolder {
 public:
  static Result<ScratchFolder, std::string> create() {
    QZ_TRY(std::filesystem::path parent, private_git_temp_folder());
    std::string pattern = (parent / "quillarbor-merge-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the pattern must be a mutable string and
    // holds the real path only after this call.
    if (::mkdtemp(pattern.data()) == nullptr) return fail(std::string(std::strerror(errno)));
    // Ownership starts before the next step, so a failure to create the work tree folder still
    // removes the new folder on return.
    ScratchFolder folder{std::filesystem::path(pattern)};
    std::error_code error;
    // create_directory also returns false, without setting an error, when the folder already
    // exists; hence the two texts below.
    if (!std::filesystem::create_directory(folder.path_ / "worktree", error)) {
      return fail(error ? error.message() : std::string("worktree folder already exists"));
    }
    return folder;
  }
  // Emptying the source's path keeps its destructor from deleting the folder that the new owner
  // still uses.
  ScratchFolder(ScratchFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ScratchFolder& operator=(ScratchFolder&&) = delete;
  ~ScratchFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    // The error_code overload reports a file system error there instead of throwing out of the
    // destructor.
    std::filesystem::remove_all(path_, ignored);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  explicit ScratchFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// The paths of "ls-files --unmerged -z": the text after the tab of each
// record, as text for the refusal that names them.
std::vector<std::string> unmerged_paths_of(const std::string& listing) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\0', start);
    // A last record without its closing NUL still counts and runs to the end of the text.
    if (end == std::string::npos) end = listing.size();
    const std::string_view record(listing.data() + start, end - start);
    if (const auto tab = record.find('\t'); tab != std::string_view::npos) {
      paths.push_back(to_valid_utf8(record.substr(tab + 1)));
    }
    start = end + 1;
  }
  // A conflicted path has one record for each index stage it holds, so src/a.c at stages 1, 2 and
  // 3 must shrink to one name. unique drops only neighbouring duplicates, hence the sort first.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

Result<std::string, GitOpError> write_legacy_merge_tree(const std::filesystem::path& repository,
                                                        const MergeTreeSides& sides) {
  // Histories that were merged into each other can have several best common ancestors; "--all"
  // lists them, and each is handed to merge-recursive below.
  auto bases_run = run_in_repository(repository, sides, {"merge-base", "--all", sides.destination, sides.source});
  auto bases = nonblank_output_lines(bases_run.stdout_text);
  if (!bases_run.success || bases.empty()) {
    return fail(unknown_git_failure("Git could not identify the immutable merge base. No branch was changed.",
                                    bases_run.stderr_text));
  }
  auto scratch = ScratchFolder::create();
  if (!scratch.has_value()) {
    return fail(unknown_git_failure("Git could not prepare an isolated legacy merge. No branch was changed.",
                                    scratch.error()));
  }
  const auto& folder = scratch->path();
  struct Step {
    GitArgs args;
    const char* failure;
  };
  // The order matters: the index is filled from the destination, its files are written out from
  // that index, and the refresh then records their file stats so the merge sees an unmodified work
  // tree. The first failing step ends the merge with its own text.
  const Step steps[] = {
      {{"read-tree", sides.destination}, "Git could not seed the isolated legacy merge. No branch was changed."},
      {{"checkout-index", "--all", "--force"}, "Git could not populate the isolated legacy merge. No branch was changed."},
      {{"update-index", "--refresh"},
       "Git could not verify the isolated legacy merge baseline. No branch was changed."},
  };
  for (const auto& step : steps) {
    auto run = run_isolated(repository, sides, folder, step.args);
    if (!run.success) return fail(unknown_git_failure(step.failure, run.stderr_text));
  }
  // The bases come before "--", then our side, then theirs; swapping the last two would swap the
  // sides of the merge.
  GitArgs merge_args{"merge-recursive"};
  merge_args.insert(merge_args.end(), bases.begin(), bases.end());
  merge_args.insert(merge_args.end(), {"--", sides.destination, sides.source});
  auto merged = run_isolated(repository, sides, folder, merge_args);
  if (!merged.success) {
    // The NUL-separated listing needs the untrimmed output.
    auto listed = run_contained_git({.folder = repository,
                                     .args = {"ls-files", "--unmerged", "-z"},
                                     .env = {"GIT_INDEX_FILE=" + (folder / "index").string(),
                                             "GIT_WORK_TREE=" + (folder / "worktree").string()},
                                     .program = sides.program},
                                    kGitLongLimit);
    // A listing that fails costs only the names: exit code 1 from the merge is still reported as a
    // conflict, with no paths.
    auto unmerged = listed.has_value() && listed->exit_code == 0 ? unmerged_paths_of(listed->out)
                                                                 : std::vector<std::string>{};
    // Either sign is enough, so unmerged entries in the private index prove a conflict even under
    // another exit code.
    if (merged.exit_code == 1 || !unmerged.empty()) {
      return fail(build_git_failure(GitOpErrorKind::kMergeConflict, kOverlap, error_or_output(merged),
                                    std::move(unmerged)));
    }
    return fail(unknown_git_failure(
        "Git could not construct the guarded merge in its isolated legacy checkout. No branch was changed.",
        error_or_output(merged)));
  }
  auto written = run_isolated(repository, sides, folder, {"write-tree"});
  if (!written.success || written.stdout_text.empty()) {
    return fail(unknown_git_failure("Git could not write the immutable legacy merge tree. No branch was changed.",
                                    written.stderr_text));
  }
  return confirm_tree(repository, sides, lower_object_id(written.stdout_text),
                      "Git returned an invalid legacy merge tree. No branch was changed.");
}

}  // namespace merge_tree_detail

Result<std::string, GitOpError> write_merge_tree(const std::filesystem::path& repository, const MergeTreeSides& sides) {
  using namespace merge_tree_detail;
  // "-z": the tree id and each conflicted name end with a NUL, names unquoted.
  auto merged = run_in_repository(repository, sides,
                                  {"merge-tree", "--write-tree", "--name-only", "--no-messages", "-z",
                                   sides.destination, sides.source});
  if (merged.success) {
    std::string_view first = merged.stdout_text;
    // Without a NUL, find gives npos and the whole text is taken as the id.
    first = first.substr(0, first.find('\0'));
    std::string tree = lower_object_id(std::string(trim_white_space(first)));
    if (tree.empty()) {
      return fail(unknown_git_failure("Git did not return the immutable merge tree. No branch was changed.", ""));
    }
    return confirm_tree(repository, sides, tree, "Git returned an invalid merge tree. No branch was changed.");
  }
  // Nothing at all: a git that does not know the option (or did not start).
  if (merged.stdout_text.empty()) return write_legacy_merge_tree(repository, sides);
  if (merged.exit_code == 1) {
    // The tree id, then the conflicted paths.
    auto files = split_nul_fields(merged.stdout_text);
    // The first field is the tree id, not a path: fields of id, a.txt, b.txt leave a.txt and
    // b.txt.
    if (!files.empty()) files.erase(files.begin());
    return fail(build_git_failure(GitOpErrorKind::kMergeConflict, kOverlap, merged.stderr_text, std::move(files)));
  }
  return fail(unknown_git_failure(
      "Git could not construct the guarded merge without touching the checkout. The source worktree and branch were "
      "kept.",
      error_or_output(merged)));
}

}  // namespace qz::git
