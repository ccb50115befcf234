/*
 * Creates, checks and removes detached Git worktrees kept under one private per-user folder in the
 * temporary directory. Creation and removal both pass check_review_snapshot_target, which prepares
 * the root again on each call, before git is handed the path. After an add, creation repeats that
 * check and then compares HEAD, the status entries and the detached state with what was asked for.
 * The HEAD and status comparison can also be called alone, as a command gate. Nothing is
 * remembered between calls: the file system and git's worktree list are the only record.
 */
#include "git/review/review_snapshot.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/ids/ids.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::git {
namespace review_snapshot_detail {

bool starts_with_path(const std::filesystem::path& root, const std::filesystem::path& candidate) {
  return std::ranges::mismatch(root, candidate).in1 == root.end();
}

// Only the temporary folder is resolved before the root name is appended, so a link above the root
// is followed while a link at the root itself is refused. The returned path is canonical, which
// lets callers compare other resolved paths with it by plain equality.
Result<std::filesystem::path, std::string> prepare_review_root(const std::filesystem::path& temp_folder) {
  std::error_code error;
  const auto temp = std::filesystem::canonical(temp_folder, error);
  if (error) return fail("Cannot resolve the system temporary directory: " + error.message());
  const auto root = temp / review_snapshot_root_name();
  const auto status = std::filesystem::symlink_status(root, error);
  // A missing root is normal on first use. symlink_status can report it as an error code as well
  // as a not_found status, so that one code passes, and both type tests below are then false.
  if (error && error != std::errc::no_such_file_or_directory) {
    return fail("Cannot inspect review snapshot root: " + error.message());
  }
  if (std::filesystem::is_symlink(status)) {
    return fail(std::string("Review snapshot root is a symbolic link or Windows reparse point"));
  }
  if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) {
    return fail(std::string("Review snapshot root is not a directory"));
  }
  // The temporary folder is shared: only a folder of this user, closed to
  // others, is used as the root; another user's folder of the same name is
  // refused, never adopted.
  if (auto ensured = fs::ensure_private_dir(root, fs::LooseFolder::kRefuse); !ensured.has_value()) {
    return fail("Cannot prepare review snapshot root: " + ensured.error().display());
  }
  // A successful call clears `error`, so a "no such file" code left by the inspection above does
  // not count here.
  const auto resolved = std::filesystem::canonical(root, error);
  if (error) return fail("Cannot resolve review snapshot root: " + error.message());
  if (resolved != root) return fail(std::string("Review snapshot root resolves outside the managed root"));
  return root;
}

// What `git status --porcelain=v2 --branch` tells: the HEAD commit (none
// before the first commit) and whether any entry (a change, an unmerged or
// an untracked path) follows the headers.
struct PorcelainStatus {
  std::optional<std::string> head;
  bool changed = false;
};

PorcelainStatus read_porcelain_v2(std::string_view out) {
  PorcelainStatus status;
  while (!out.empty()) {
    const auto end = out.find('\n');
    std::string_view line = out.substr(0, end);
    // The last line may lack its newline. find then gives npos, and npos + 1 would wrap to 0 and
    // remove nothing, so the loop would never end.
    out.remove_prefix(end == std::string_view::npos ? out.size() : end + 1);
    if (line.starts_with("# branch.oid ")) {
      // 13 is the length of "# branch.oid ", the trailing space included.
      const std::string_view oid = trim_white_space(line.substr(13));
      if (oid != "(initial)" && !oid.empty()) status.head = std::string(oid);
    } else if (!line.empty() && !line.starts_with('#')) {
      status.changed = true;
    }
  }
  return status;
}

// git's refusal outside a worktree (no repository, or a bare one).
bool names_no_worktree(std::string_view err) {
  // The search is for git's English wording, which the LC_ALL=C.UTF-8 entry of git_run_environment
  // asks for.
  return err.find("not a git repository") != std::string_view::npos ||
         err.find("must be run in a work tree") != std::string_view::npos;
}

}  // namespace review_snapshot_detail

std::string review_snapshot_root_name() { return fmt::format("{}{}", kReviewSnapshotRootPrefix, ::getuid()); }

// Works inwards: root, parent, name, then the entry itself, so the entry is inspected only once
// its path is known to be the root plus a UUID. False means the name is free; an unacceptable
// entry is a failure, never false.
Result<bool, std::string> check_review_snapshot_target(const std::filesystem::path& snapshot,
                                                       const std::filesystem::path& temp_folder) {
  using namespace review_snapshot_detail;
  QZ_TRY(const auto root, prepare_review_root(temp_folder));
  const auto target = snapshot.lexically_normal();
  std::error_code error;
  // Resolving the parent lets a path spelled through a linked temporary folder still equal the
  // canonical root. The last component is left out, because resolving it would follow a link
  // standing in the snapshot's place and hide it from the check below.
  const auto parent = std::filesystem::weakly_canonical(target.parent_path(), error);
  if (error || parent != root) return fail(std::string("Review snapshot cleanup target is outside the managed root"));
  const auto name = target.filename().string();
  // Reached when the root itself is passed with a trailing slash: its parent_path is the root and
  // its filename is empty.
  if (name.empty()) return fail(std::string("Review snapshot cleanup target has no UUID name"));
  if (!ids::canonical_uuid_text(name)) {
    return fail(std::string("Review snapshot cleanup target has an invalid UUID name"));
  }
  // A UUID in any other form than the one a snapshot is made under.
  if (!ids::is_lowercase_uuid(name)) {
    return fail(std::string("Review snapshot cleanup target is outside the managed root"));
  }

  // Rebuilt from the resolved root and the checked name, so the remaining checks do not depend on
  // the caller's spelling.
  const auto at = root / name;
  const auto status = std::filesystem::symlink_status(at, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    return fail("Cannot inspect review snapshot target: " + error.message());
  }
  // Must precede the directory test, which a missing entry would fail. A dangling link does count
  // as existing, since symlink_status describes the link and not its target, so it is refused next
  // instead of being reported as free.
  if (!std::filesystem::exists(status)) return false;
  if (std::filesystem::is_symlink(status)) {
    return fail(std::string("Review snapshot target is a symbolic link or Windows reparse point"));
  }
  if (!std::filesystem::is_directory(status)) return fail(std::string("Review snapshot target is not a directory"));
  const auto resolved = std::filesystem::canonical(at, error);
  if (error) return fail("Cannot resolve review snapshot target: " + error.message());
  if (resolved.parent_path() != root) return fail(std::string("Review snapshot target resolves outside the managed root"));
  return true;
}

Result<void, std::string> check_command_gate_snapshot(const std::filesystem::path& folder,
                                                      const std::string& expected) {
  using namespace review_snapshot_detail;
  if (is_blank(expected)) return fail(std::string("Command gate snapshotSha cannot be empty"));
  // One git for the HEAD commit and the worktree's changes: each check runs
  // before the store is asked and again around the command, so a second
  // process per check would be paid several times per gate.
  auto status = run_contained_git(
      {.folder = folder,
       .args = {"--no-replace-objects", "status", "--porcelain=v2", "--branch", "--untracked-files=normal"}},
      kGitReadLimit);
  const std::string not_a_worktree = "Command gate cwd is not a Git worktree: " + folder.string();
  // Any runner error, a timeout included, is reported with this text; the runner's own message is
  // not passed on.
  if (!status.has_value()) return fail(not_a_worktree);
  if (status->exit_code != 0) {
    if (names_no_worktree(status->err)) return fail(not_a_worktree);
    return fail(fmt::format("Cannot inspect command gate worktree: git status exited with exit code: {}",
                            status->exit_code));
  }
  const PorcelainStatus parsed = read_porcelain_v2(to_valid_utf8(status->out));
  if (!parsed.head) return fail("Cannot resolve command gate HEAD in " + folder.string());
  // Compared as text with the id git prints, so `expected` has to be the full commit id: a branch
  // name or a shortened id is reported as stale.
  if (*parsed.head != expected) {
    return fail(fmt::format("Command gate snapshot is stale: approved {}, current HEAD is {}", expected, *parsed.head));
  }
  // Tested after HEAD, so a worktree that is both stale and changed is reported as stale.
  if (parsed.changed) return fail("Command gate requires a clean frozen worktree: " + folder.string());
  return {};
}

Result<void, std::string> create_review_snapshot(const std::filesystem::path& repository,
                                                 const std::filesystem::path& snapshot, const std::string& commit) {
  std::error_code error;
  const auto temp = std::filesystem::temp_directory_path(error);
  if (error) return fail("Cannot resolve the system temporary directory: " + error.message());
  // An existing folder is refused here because "git worktree add" itself accepts one that is
  // empty.
  QZ_TRY(const bool exists, check_review_snapshot_target(snapshot, temp));
  if (exists) return fail("Review snapshot path already exists: " + snapshot.string());

  // "--end-of-options" keeps a path or commit that begins with "-" from being read as an option.
  auto added = run_contained_git({.folder = repository,
                                  .args = {"--no-replace-objects", "worktree", "add", "--detach", "--end-of-options",
                                           snapshot.string(), commit}},
                                 kGitReadLimit);
  if (!added.has_value()) return fail("Cannot create immutable review snapshot: " + added.error().text);
  if (added->exit_code != 0) {
    return fail("Cannot create immutable review snapshot: " + std::string(trim_white_space(to_valid_utf8(added->err))));
  }
  // The same check with the opposite expectation: the folder must now exist, and must be a real
  // directory directly inside the root.
  QZ_TRY(const bool created, check_review_snapshot_target(snapshot, temp));
  if (!created) return fail(std::string("Git did not create the managed review snapshot directory"));
  // This makes a full commit id a precondition of the whole function: given "main", git would add
  // the worktree, and the comparison here would then fail.
  QZ_TRY_VOID(check_command_gate_snapshot(snapshot, commit));
  // On a branch this prints the branch's name, such as "main"; only a detached checkout prints
  // "HEAD".
  if (git_stdout_trimmed(snapshot, {"--no-replace-objects", "rev-parse", "--abbrev-ref", "HEAD"}) != "HEAD") {
    return fail(std::string("Review snapshot is not a detached checkout"));
  }
  return {};
}

Result<void, std::string> remove_review_snapshot(const std::filesystem::path& repository,
                                                 const std::filesystem::path& snapshot) {
  std::error_code error;
  const auto temp = std::filesystem::temp_directory_path(error);
  if (error) return fail("Cannot resolve the system temporary directory: " + error.message());
  // Drops git's records of worktrees whose folder is gone. The result is ignored because the
  // snapshot folder is already gone when this runs, and a leftover record does not turn the
  // removal into a failure.
  const auto prune = [&] {
    (void)run_contained_git({.folder = repository, .args = {"worktree", "prune"}}, kGitReadLimit);
  };
  // Has to come before the forced removal: it limits what the doubled "--force" can reach to a
  // UUID-named folder inside the root.
  QZ_TRY(const bool exists, check_review_snapshot_target(snapshot, temp));
  if (exists) {
    // The second force also takes a snapshot git still holds locked: an add
    // cut off at its time limit leaves the lock "initializing" on it, and a
    // snapshot nobody can remove would keep its review reserved for good.
    auto removed = run_contained_git(
        {.folder = repository, .args = {"worktree", "remove", "--force", "--force", snapshot.string()}},
        kGitReadLimit);
    if (!removed.has_value()) return fail("Cannot remove review snapshot: " + removed.error().text);
    if (removed->exit_code != 0) {
      // A nonzero exit alone does not decide the outcome. If the folder has gone all the same, the
      // removal counts as done and goes on to the prune.
      QZ_TRY(const bool remains, check_review_snapshot_target(snapshot, temp));
      if (remains) {
        return fail("Cannot remove review snapshot: " + std::string(trim_white_space(to_valid_utf8(removed->err))));
      }
    }
  }
  prune();
  return {};
}

}  // namespace qz::git
