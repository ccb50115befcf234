/*
 * Runs push, pull and publish for the checked-out branch: checks first, then one remote git run,
 * then a translation of its outcome into an error kind and a sentence for the user. The locked
 * entry points take the repository mutex, build a runner on run_remote_git and hand it to the
 * matching function, which takes no lock itself. After the run, cancellation is looked at before
 * success, and sign-in failures before looser phrases. Git's own stderr travels along with the
 * failures that come from it.
 */
#include "git/sync/branch_sync.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "git/guards/repository_mutex.hpp"
#include "git/guards/write_guards.hpp"
#include "git/probes/git_probes.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/sync/push_preview.hpp"

namespace qz::git {
namespace branch_sync_detail {

using Kind = GitOpErrorKind;

// symbolic-ref -q fails quietly on a detached HEAD, so that state comes back as nullopt. A branch
// without a commit still has its name here.
std::optional<std::string> current_branch(const std::filesystem::path& folder) {
  return git_stdout_trimmed(folder, {"symbolic-ref", "-q", "--short", "HEAD"});
}

// The command also fails on a detached HEAD, so false covers both that case and a branch with no
// upstream set.
bool has_upstream(const std::filesystem::path& folder) {
  return git_stdout_trimmed(folder, {"rev-parse", "--abbrev-ref", "@{upstream}"}).has_value();
}

bool says(const std::string& text, std::string_view phrase) { return text.find(phrase) != std::string::npos; }

// branch.<b>.pushRemote, remote.pushDefault, "origin", the only remote.
Result<std::string, GitOpError> choose_push_remote(const std::filesystem::path& folder, const std::string& branch) {
  // A configured value is returned without checking it against the listed remotes; one that git
  // cannot use shows up as a failed push.
  if (auto configured = git_stdout_trimmed(folder, {"config", "--get", "branch." + branch + ".pushRemote"})) {
    return *configured;
  }
  if (auto configured = git_stdout_trimmed(folder, {"config", "--get", "remote.pushDefault"})) return *configured;
  const auto remotes = list_remote_names(folder);
  // With origin and fork both present, origin wins; with fork alone, fork is used; with fork and
  // mirror there is no basis for a choice, so the user is asked to configure one.
  if (std::ranges::find(remotes, "origin") != remotes.end()) return std::string("origin");
  if (remotes.size() == 1) return remotes.front();
  if (remotes.empty()) {
    return fail(build_git_failure(Kind::kNoRemote, "No Git remote is configured for this repository."));
  }
  return fail(build_git_failure(
      Kind::kNoUpstream,
      "This repository has multiple remotes. Configure a push remote for this branch before publishing it."));
}

// Holds the lock until body returns, so the checks and the git run that relies on them are not
// interleaved with other holders of the same mutex.
template <typename Body>
Result<GitOpResult, GitOpError> under_repository_mutex(const std::filesystem::path& folder, Body body) {
  std::unique_lock repository(repository_mutex_for(folder));
  // The null operation ties the run to no registered remote operation, so run_remote_git does not
  // report it as cancelled; the time limit still applies.
  const RemoteGitRunner remote = [](const std::filesystem::path& where, const GitArgs& args) {
    return run_remote_git(where, args, nullptr, RepositoryPrograms::kUsersWrite);
  };
  return body(folder, remote);
}

}  // namespace branch_sync_detail

Result<GitOpResult, GitOpError> push_current_branch(const std::filesystem::path& folder, const RemoteGitRunner& remote) {
  using namespace branch_sync_detail;
  QZ_TRY_VOID(require_work_tree(folder));
  // A repository without remotes would usually fail the upstream check as well, so the more basic
  // cause is named first.
  if (list_remote_names(folder).empty()) {
    return fail(build_git_failure(Kind::kNoRemote, "No Git remote is configured for this repository."));
  }
  if (!has_upstream(folder)) {
    return fail(build_git_failure(Kind::kNoUpstream, "This branch has no upstream branch. Publish it first."));
  }
  // No remote or refspec is given, so git picks the destination from its own configuration.
  // --progress makes it report progress although stderr is not a terminal.
  auto pushed = remote(folder, {"push", "--progress"});
  // Answered before success or stderr is looked at: updates may have reached the remote before the
  // stop, and the generic advice to check the network and retry would hide that.
  if (pushed.cancelled) {
    return fail(build_git_failure(Kind::kCancelled,
                                  "Push cancellation was requested. The remote may already have accepted some or all "
                                  "updates. Quillarbor refreshed Git state; review the branch and remote before "
                                  "retrying.",
                                  "cancelled by user"));
  }
  if (pushed.success) return GitOpResult{.message = "Pushed the branch to its upstream.", .branch = current_branch(folder)};
  const std::string& raw = pushed.stderr_text;
  if (classify_remote_failure(raw) == Kind::kAuthentication) {
    return fail(build_git_failure(Kind::kAuthentication,
                                  "Git couldn't authenticate with the upstream remote. Sign in with your Git credential "
                                  "manager or SSH agent, then retry Push. For interactive sign-in, run `git push` in "
                                  "the Terminal.",
                                  raw));
  }
  // Git may print a refused update as "! [rejected] main -> main (fetch first)", a line without
  // "non-fast-forward", so both phrases are looked for.
  if (says(raw, "rejected") || says(raw, "non-fast-forward")) {
    return fail(build_git_failure(Kind::kNonFastForward,
                                  "The upstream branch has commits you do not have. Pull and review them before pushing "
                                  "again.",
                                  raw));
  }
  return fail(unknown_git_failure("Couldn't push this branch. Check the network and upstream remote, then retry.", raw));
}

Result<GitOpResult, GitOpError> pull_current_branch(const std::filesystem::path& folder, const RemoteGitRunner& remote) {
  using namespace branch_sync_detail;
  QZ_TRY_VOID(require_work_tree(folder));
  if (!has_upstream(folder)) {
    return fail(build_git_failure(Kind::kNoUpstream, "This branch has no upstream branch. Publish it before pulling."));
  }
  // The file list moves into the error, so the caller can show what blocks the pull.
  if (auto dirty = git_status_porcelain(folder); !dirty.empty()) {
    return fail(build_git_failure(Kind::kDirtyTree, "Commit or discard uncommitted files before pulling.", "",
                                  std::move(dirty)));
  }
  // Has to be read before git runs: it decides below whether anything arrived and becomes the
  // commit that undo returns to. It is empty on a branch without commits.
  const std::string before = git_stdout_trimmed(folder, {"rev-parse", "HEAD"}).value_or("");
  // --ff-only makes git refuse a diverged branch instead of creating a merge commit, so a
  // successful pull only moves the branch forward along its upstream.
  auto pulled = remote(folder, {"pull", "--ff-only", "--progress"});
  if (pulled.cancelled) {
    return fail(build_git_failure(Kind::kCancelled,
                                  "Pull was cancelled. Git may have updated local refs or files before it stopped. "
                                  "Quillarbor refreshed Git state; review it before retrying.",
                                  "cancelled by user"));
  }
  if (!pulled.success) {
    const std::string& raw = pulled.stderr_text;
    if (classify_remote_failure(raw) == Kind::kAuthentication) {
      return fail(build_git_failure(Kind::kAuthentication,
                                    "Git couldn't authenticate with the upstream remote. Sign in with your Git "
                                    "credential manager or SSH agent, then retry Pull. For interactive sign-in, run "
                                    "`git pull --ff-only` in the Terminal.",
                                    raw));
    }
    if (says(raw, "Not possible to fast-forward") || says(raw, "diverging") || says(raw, "non-fast-forward")) {
      return fail(build_git_failure(Kind::kNonFastForward,
                                    "The upstream branch has commits that cannot be fast-forwarded. Review the "
                                    "divergence before merging or rebasing.",
                                    raw));
    }
    return fail(
        unknown_git_failure("Couldn't pull from the upstream remote. Check the network and remote URL, then retry.", raw));
  }
  const std::string after = git_stdout_trimmed(folder, {"rev-parse", "HEAD"}).value_or("");
  // Equal ids mean that nothing came in, so the result offers no undo.
  if (after == before) {
    return GitOpResult{
        .message = "Already up to date with the upstream branch.", .new_sha = after, .branch = current_branch(folder)};
  }
  std::optional<UndoToken> undo;
  // A branch that had no commit before the pull has no earlier commit to reset to, so its result
  // carries no token.
  if (!before.empty()) {
    const auto branch = current_branch(folder);
    // For a pull on main from commit A to commit B the token holds prev_sha A, expected_sha B and
    // expected_branch main. Undo first checks that HEAD is still B on main and only then resets to
    // A.
    undo = UndoToken{.op = "pull",
                     .prev_branch = branch,
                     .prev_sha = before,
                     .branch_name = std::nullopt,
                     .undoable = true,
                     .expected_branch = branch,
                     .expected_sha = after,
                     .branch_sha = std::nullopt};
  }
  return GitOpResult{
      .message = "Pulled the latest upstream commits.", .undo = std::move(undo), .new_sha = after, .branch = current_branch(folder)};
}

Result<GitOpResult, GitOpError> publish_current_branch(const std::filesystem::path& folder,
                                                       const RemoteGitRunner& remote) {
  using namespace branch_sync_detail;
  QZ_TRY_VOID(require_work_tree(folder));
  const auto branch = current_branch(folder);
  // The push below names the branch and -u records an upstream for it, neither of which works on a
  // detached HEAD.
  if (!branch) return fail(build_git_failure(Kind::kDetachedHead, "Switch to a branch before publishing it."));
  QZ_TRY(const std::string target, choose_push_remote(folder, *branch));
  // For branch topic and remote origin this runs "git push --progress -u --end-of-options origin
  // topic". The marker ends option parsing, so a configured remote that starts with "-" is not
  // read as an option.
  auto pushed = remote(folder, {"push", "--progress", "-u", "--end-of-options", target, *branch});
  if (pushed.cancelled) {
    return fail(build_git_failure(Kind::kCancelled,
                                  "Publish cancellation was requested. The remote may already have accepted some or "
                                  "all updates. Quillarbor refreshed Git state; review the branch and remote before "
                                  "retrying.",
                                  "cancelled by user"));
  }
  if (pushed.success) {
    return GitOpResult{
        .message = fmt::format("Published branch \"{}\" to {} and set its upstream.", *branch, target), .branch = branch};
  }
  if (classify_remote_failure(pushed.stderr_text) == Kind::kAuthentication) {
    return fail(build_git_failure(
        Kind::kAuthentication,
        fmt::format("Git couldn't authenticate with \"{}\". Sign in with your Git credential manager or SSH agent, then "
                    "retry Publish. For interactive sign-in, run `git push -u {} {}` in the Terminal.",
                    target, target, *branch),
        pushed.stderr_text));
  }
  // Git's text goes along, so a cause other than sign-in can still be read there.
  return fail(unknown_git_failure(
      fmt::format("Couldn't publish this branch to {}. Check the network and remote URL, then retry.", target),
      pushed.stderr_text));
}

// The lock is taken before the first check. Code that calls push_current_branch directly has to
// provide its own locking and runner; the same goes for the two forms below.
Result<GitOpResult, GitOpError> run_push_locked(const std::filesystem::path& folder) {
  return branch_sync_detail::under_repository_mutex(folder, &push_current_branch);
}

Result<GitOpResult, GitOpError> run_pull_locked(const std::filesystem::path& folder) {
  return branch_sync_detail::under_repository_mutex(folder, &pull_current_branch);
}

Result<GitOpResult, GitOpError> run_publish_locked(const std::filesystem::path& folder) {
  return branch_sync_detail::under_repository_mutex(folder, &publish_current_branch);
}

}  // namespace qz::git
