/*
 * Mints and removes fleet's throwaway linked worktrees. Minting resolves the commit, creates a
 * worktree on a random owned branch, finds the project's folder inside it, detaches node_modules
 * and last proves branch, HEAD and cleanliness; a failure after creation rolls back through
 * remove_integration_workspace. Removal proves that path, branch and HEAD still name one and the
 * same checkout, removes the worktree, then deletes the branch. If the worktree is already gone,
 * only the branch is dealt with, so a clean-up that stopped half-way can be run again. Nothing is
 * remembered between calls: the caller passes path, branch and HEAD each time.
 */
#include "orchestration/fleet/integration_workspace.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/ids/ids.hpp"
#include "core/io_error.hpp"
#include "core/log/log.hpp"
#include "core/white_space.hpp"
#include "git/guards/repository_lock.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/worktrees/checkout_containment.hpp"
#include "orchestration/fleet/fleet_guards.hpp"
#include "sessions/cleanup/isolated_workspace_removal.hpp"
#include "worktree/create/isolated_worktree.hpp"
#include "worktree/removal/fleet_worker_checkout.hpp"
#include "worktree/share/same_file.hpp"

namespace qz::orchestration::fleet {
namespace integration_workspace_detail {

constexpr const char* kLogTarget = "quillarbor_lib::commands::fleet";

// A system error as the file layer shows it: "<text> (os error <n>)".
std::string io_text(int error_number) { return IoError::from_errno(error_number).display(); }

// The raw text follows an em dash (the three escaped UTF-8 bytes) only when trimming leaves
// something, so a message does not end in a bare dash.
std::string format_workspace_failure(std::string_view prefix, const git::GitOpError& error) {
  const std::string_view detail = trim_white_space(error.raw);
  if (detail.empty()) return fmt::format("{}: {}", prefix, error.message);
  return fmt::format("{}: {} \xE2\x80\x94 {}", prefix, error.message, detail);
}

// A UUID's 36 characters less its 4 hyphens leave 32 digits, the count is_owned_fleet_branch wants
// after the prefix. A name of another shape would be refused by remove_integration_workspace, and
// so by the roll-back too.
std::string new_owned_branch() {
  std::string digits;
  for (char c : ids::new_uuid_v4()) {
    if (c != '-') digits.push_back(c);
  }
  return std::string(kOwnedBranchPrefix) + digits;
}

// lstat: the entry itself, never what a link at it points to. ENOENT is
// "absent" (nullopt inside the result).
Result<std::optional<struct stat>, std::string> entry_status(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return std::optional<struct stat>(info);
  if (errno == ENOENT) return std::optional<struct stat>();
  // Other errors, such as EACCES or ENOTDIR, are not taken for absence, because callers treat an
  // absent entry as leave to go on.
  return fail(io_text(errno));
}

// A comparison that fails counts as different, so an entry that could not be compared is not
// unlinked.
bool same_object(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto same = worktree::is_same_file(a, b);
  return same.has_value() && *same;
}

// The workspace must not verify against the project's installed
// dependencies: the shared node_modules link the worktree service made is
// unlinked (the link only, never its target); a link fleet cannot identify
// is never removed.
Result<void, std::string> isolate_verification_dependencies(const std::filesystem::path& project,
                                                            const std::filesystem::path& workspace) {
  const auto linked = workspace / "node_modules";
  const auto shared = project / "node_modules";
  auto first = entry_status(linked);
  if (!first) return fail(fmt::format("Cannot inspect verification dependencies at {}: {}", linked.string(), first.error()));
  if (!first->has_value()) return {};
  // Identity with the project's folder is tested before the entry's type: the shared entry is
  // unlinked, another link is refused, and a real directory of the workspace's own is left alone.
  if (same_object(shared, linked)) {
    // unlink does not remove directories, so if both paths led to one real folder this would fail
    // rather than delete installed packages.
    if (::unlink(linked.c_str()) != 0) {
      return fail(fmt::format("Cannot detach verification dependencies at {}: {}", linked.string(),
                              io_text(errno)));
    }
  } else if (S_ISLNK((*first)->st_mode)) {
    return fail(fmt::format("Refusing to remove an unowned verification dependency link at {}.", linked.string()));
  }
  // Reads the entry afresh instead of relying on unlink's return value. Absent passes, and so does
  // a real directory that is not the project's; a link, or the shared folder still showing
  // through, is refused.
  auto again = entry_status(linked);
  if (!again) return fail(fmt::format("Cannot verify dependency isolation at {}: {}", linked.string(), again.error()));
  if (!again->has_value()) return {};
  if (S_ISLNK((*again)->st_mode) || same_object(shared, linked)) {
    return fail(std::string("Verification dependency isolation could not be proven after detaching the link."));
  }
  return {};
}

// Best effort: a failure is only logged, because the caller is about to report the error that
// caused the roll-back. It goes through the full removal proofs, so a checkout whose branch or
// HEAD has changed is left standing rather than forced away.
void roll_back_integration_workspace(const std::filesystem::path& project, const std::string& branch,
                                     const std::filesystem::path& path, std::string_view head) {
  auto removed = remove_integration_workspace(project, branch, path, head, RemovalMode::kDiscard);
  if (!removed) {
    QZ_LOG_WARN(kLogTarget, "[fleet] failed to roll back integration workspace {}: {}", branch, removed.error());
  }
}

// git removes a worktree it could not resolve a workspace in; its empty
// parent folder goes too (best effort).
Result<void, std::string> force_remove_unresolved_worktree(const std::filesystem::path& project,
                                                           const std::filesystem::path& worktree) {
  // Without --force git refuses a worktree that holds modified or untracked files; the -- keeps
  // the path from being read as an option.
  const auto removed = git::run_git_text(project, {"worktree", "remove", "--force", "--", worktree.string()});
  if (!removed.success) {
    return fail(fmt::format("Could not remove unresolved Fleet integration workspace: {}", removed.stderr_text));
  }
  std::error_code ignored;
  const auto parent = worktree.parent_path();
  // An error from is_empty skips the removal, and remove deletes only an empty directory, so a
  // parent that gains an entry between the two calls survives.
  if (!parent.empty() && std::filesystem::is_empty(parent, ignored) && !ignored) {
    std::filesystem::remove(parent, ignored);
  }
  return {};
}

Result<void, std::string> remove_worktree_with_service(const std::filesystem::path& project,
                                                       const std::filesystem::path& worktree, bool force) {
  // Held for the worktree removal only and released on return, before the caller deletes the
  // branch.
  auto repository = git::lock_repository_mutex(project);
  auto removed = sessions::detach_worktree_shared_environment(repository, project, worktree, force);
  if (!removed) return fail(format_workspace_failure("Could not remove Fleet integration workspace", removed.error()));
  return {};
}

// The path is gone: the clean-up finishes by deleting the branch, only when
// git lists neither the branch nor the path as a worktree any more.
Result<void, std::string> recover_absent_workspace(const std::filesystem::path& project, std::string_view branch,
                                                   const std::filesystem::path& expected_path,
                                                   std::string_view expected_head) {
  const std::string_view trimmed = trim_white_space(expected_head);
  const char* kNotFull = "Expected cleanup HEAD must be a full commit SHA.";
  if (!is_hex_text(trimmed)) return fail(std::string(kNotFull));
  // The length of the repository's own HEAD shows its object format: 40 digits for SHA-1, 64 for
  // SHA-256. A 12-digit abbreviation is therefore refused. The expected commit itself is not
  // looked up, so recovery can still finish when that object no longer exists.
  const auto sample = git::git_stdout_trimmed(project, {"rev-parse", "--verify", "HEAD^{commit}"});
  if (!sample) return fail(std::string("Could not determine this repository's object ID format."));
  if (sample->size() != trimmed.size()) return fail(std::string(kNotFull));
  std::string head(trimmed);
  // Git prints object names in lower case, so AB12 must become ab12 before it is compared with the
  // tip below.
  for (char& c : head) c = static_cast<char>((c >= 'A' && c <= 'F') ? c - 'A' + 'a' : c);

  // Git goes on listing a worktree whose folder was deleted by hand until it is pruned, so a
  // missing path alone does not prove that the worktree is gone.
  const auto listing = git::run_git_text(project, {"worktree", "list", "--porcelain"});
  if (!listing.success) {
    return fail(fmt::format("Could not verify Fleet worktree absence before retrying cleanup: {}", listing.stderr_text));
  }
  const std::string expected = normalize_path_text(expected_path.string());
  const std::string branch_line = fmt::format("branch refs/heads/{}", branch);
  std::string_view rest = listing.stdout_text;
  while (!rest.empty()) {
    // On a last line without a newline, end is npos: substr then takes the whole remainder and the
    // empty rest ends the loop.
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line == branch_line) {
      return fail(std::string("Refusing absent-path recovery while the Fleet branch is still checked out."));
    }
    if (!line.starts_with("worktree ")) continue;
    const std::string listed = normalize_path_text(line.substr(9));
    // The expected path may be a folder inside the worktree, so a listed ancestor counts too. The
    // added slash keeps siblings apart: listed /w/a matches expected /w/a/app but not /w/ab.
    if (listed == expected || (!listed.empty() && expected.starts_with(listed + "/"))) {
      return fail(std::string("Refusing absent-path recovery while the minted Fleet workspace is still registered."));
    }
  }
  // for-each-ref succeeds with no output when the ref does not exist, which separates a branch
  // already deleted from a git failure.
  const auto tip =
      git::run_git_text(project, {"for-each-ref", "--format=%(objectname)", fmt::format("refs/heads/{}", branch)});
  if (!tip.success) return fail(fmt::format("Could not verify the Fleet cleanup branch: {}", tip.stderr_text));
  // No tip means that the branch is gone as well, so nothing is left to do and a repeated clean-up
  // succeeds.
  if (tip.stdout_text.empty()) return {};
  if (tip.stdout_text == head) return delete_owned_fleet_branch(project, branch, head);
  return fail(fmt::format("Refusing to delete a Fleet integration branch whose HEAD changed (expected {}, found {}).",
                          head, tip.stdout_text));
}

}  // namespace integration_workspace_detail

// Stops at one character so that the root keeps its slash: /w/a// gives /w/a, / stays /, and empty
// text stays empty.
std::string normalize_path_text(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  return std::string(path);
}

Result<FleetWorkspace, std::string> create_integration_workspace(const std::filesystem::path& project,
                                                                 std::string_view expected_head) {
  QZ_TRY(const std::string head, verify_checkout_head(project, expected_head));
  return mint_integration_workspace(project, head);
}

Result<FleetWorkspace, std::string> mint_integration_workspace(const std::filesystem::path& project,
                                                               std::string_view head) {
  using namespace integration_workspace_detail;
  // Resolved here as well because merge_worker_branch mints directly, without
  // create_integration_workspace; the later checks and roll-backs compare against this full name.
  QZ_TRY(const std::string resolved, resolve_full_commit_sha(project, head, "Fleet workspace HEAD"));
  const std::string branch = new_owned_branch();
  auto created = worktree::create_isolated_worktree(project, branch, resolved);
  if (!created) return fail(format_workspace_failure("Could not create Fleet integration workspace", created.error()));
  const std::filesystem::path root = created->path;
  // Git is asked only when the service reported no HEAD. An empty answer compares unequal to the
  // resolved SHA, so an unreadable HEAD is rolled back like a wrong one.
  const auto checked_out = created->head ? created->head : git::git_stdout_trimmed(root, {"rev-parse", "HEAD"});
  if (checked_out != resolved) {
    roll_back_integration_workspace(project, branch, root, resolved);
    return fail(std::string("Fleet integration workspace did not check out the expected HEAD."));
  }
  auto workspace = git::check_isolated_checkout_containment(project, root);
  if (!workspace) {
    // The roll-back must name the root here, as no workspace path is known. Removal repeats the
    // containment check, and if that fails again only a path equal to the root is accepted.
    roll_back_integration_workspace(project, branch, root, resolved);
    return fail(fmt::format("Could not resolve the Fleet integration project workspace: {}", workspace.error()));
  }
  if (auto isolated = isolate_verification_dependencies(project, *workspace); !isolated) {
    roll_back_integration_workspace(project, branch, *workspace, resolved);
    return fail(fmt::format("Could not isolate Fleet integration dependencies: {}", isolated.error()));
  }
  // Has to follow the detach: if the unlinked entry was tracked by git, its loss shows up here as
  // a deletion and the workspace is given up.
  if (auto clean = verify_checkout_branch_and_clean(*workspace, branch, resolved); !clean) {
    roll_back_integration_workspace(project, branch, *workspace, resolved);
    return fail(fmt::format("Fleet integration workspace was not clean after dependency isolation: {}", clean.error()));
  }
  return FleetWorkspace{.path = *workspace, .branch = branch, .head_sha = resolved};
}

Result<void, std::string> remove_integration_workspace(const std::filesystem::path& project, std::string_view branch,
                                                       const std::filesystem::path& expected_path,
                                                       std::string_view expected_head, RemovalMode mode) {
  using namespace integration_workspace_detail;
  // The name is tested before any path is looked at, so a user's own branch is turned away at
  // once, in discard mode too.
  if (!is_owned_fleet_branch(branch)) {
    return fail(std::string("Refusing to remove a workspace not owned by Fleet integration."));
  }
  auto entry = worktree::verify_fleet_worker_checkout(project, expected_path);
  // A failed verification is excused only when lstat finds nothing at the path. If anything is
  // there, even a dangling link, the verification error stands.
  if (!entry) {
    auto present = entry_status(expected_path);
    if (!present) {
      return fail(fmt::format("Could not inspect the expected Fleet cleanup path: {}; {}", present.error(),
                              entry.error()));
    }
    if (present->has_value()) return fail(std::move(entry.error()));
    return recover_absent_workspace(project, branch, expected_path, expected_head);
  }
  QZ_TRY(const std::string head, resolve_full_commit_sha(project, expected_head, "Expected cleanup HEAD"));
  std::error_code error;
  // Both paths are made canonical so that symbolic links or dot segments in the caller's spelling
  // do not look like a different checkout.
  const auto expected = std::filesystem::canonical(expected_path, error);
  if (error) return fail(fmt::format("Could not resolve expected Fleet cleanup path: {}", io_text(error.value())));
  const std::filesystem::path root_path = entry->path;
  const auto root = std::filesystem::canonical(root_path, error);
  if (error) return fail(fmt::format("Could not resolve Fleet cleanup root: {}", io_text(error.value())));
  // A failure here is not yet an error, since the workspace is needed only when the caller did not
  // name the root. With root /w/a and workspace /w/a/app, either path is accepted and /w/a/lib is
  // refused.
  auto workspace = git::check_isolated_checkout_containment(project, root_path);
  const bool named_root = expected == root;
  if (!named_root) {
    if (!workspace) return fail(fmt::format("Could not resolve Fleet cleanup project workspace: {}", workspace.error()));
    const auto resolved = std::filesystem::canonical(*workspace, error);
    if (error) return fail(fmt::format("Could not resolve Fleet cleanup workspace: {}", io_text(error.value())));
    if (resolved != expected) return fail(std::string("Fleet integration cleanup path no longer matches the minted workspace."));
  }
  // The HEAD must match in discard mode too: a worktree that has gained a commit since the caller
  // last read it is refused, so callers pass the HEAD they expect now, not the one it was minted
  // at.
  if (entry->is_main || !entry->managed || entry->branch != branch || entry->head != head) {
    return fail(std::string("Refusing to remove a Fleet workspace whose exact ownership identity changed."));
  }
  // symbolic-ref fails on a detached HEAD, where rev-parse would still print a commit. This asks
  // the checkout itself, after the entry's recorded branch has matched.
  const auto current = git::git_stdout_trimmed(root_path, {"symbolic-ref", "-q", "--short", "HEAD"});
  if (!current) return fail(std::string("Fleet integration cleanup checkout is detached or unavailable."));
  if (*current != branch) return fail(std::string("Fleet integration cleanup branch identity changed."));
  QZ_TRY_VOID(verify_checkout_head(root_path, head));
  // Only normal mode demands a clean tree. Discard mode also serves failed merges, whose
  // conflicted files would otherwise block the clean-up.
  if (mode == RemovalMode::kNormal) {
    QZ_TRY_VOID(verify_checkout_branch_and_clean(root_path, branch, head));
    QZ_TRY_VOID(remove_worktree_with_service(project, root_path, false));
  } else if (named_root && !workspace) {
    QZ_TRY_VOID(force_remove_unresolved_worktree(project, root_path));
  } else {
    QZ_TRY_VOID(remove_worktree_with_service(project, root_path, true));
  }
  // The branch goes last because the worktree has it checked out until then. If this step fails, a
  // repeated call finds the path gone and finishes in recover_absent_workspace.
  return delete_owned_fleet_branch(project, branch, head);
}

}  // namespace qz::orchestration::fleet
