/*
 * Compares what lies on disk and in git with the session rows and reports what no row accounts
 * for. Checkouts under an unknown project key are listed and logged but not removed, while start
 * branches go through settle_branch, which deletes a branch when keep_reason finds nothing against
 * it. A full pass collects the checkouts first, because the projects they lead to join those of
 * the rows before the branches are swept. Branches are decided under the repository's mutex, with
 * the registry read after the lock is taken, so that no other holder of that mutex changes it in
 * between.
 */
#include "worktree/gc/start_leftovers.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <system_error>

#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "git/guards/repository_mutex.hpp"
#include "git/runner/git_wrappers.hpp"
#include "worktree/quarantine/debris_quarantine.hpp"
#include "worktree/quarantine/managed_roots.hpp"
#include "worktree/registry/worktree_registry.hpp"
#include "worktree/removal/safe_removal.hpp"
#include "worktree/storage/worktree_layout.hpp"

namespace qz::worktree {

namespace start_leftovers_detail {

constexpr const char* kLogTarget = "quillarbor_lib::commands::git_worktree";
constexpr std::string_view kStartBranchPrefix = "qz/";
constexpr std::size_t kShortIdLength = 8;
constexpr std::string_view kCreationPrefix = "branch: Created from ";

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Uses lstat, so a symbolic link to a directory does not count and the sweep does not leave the
// root through one.
bool is_real_directory(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::vector<std::filesystem::path> directories_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return found;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const auto path = it->path();
    const auto name = path.filename().string();
    if (name == kQuarantineFolderName || name == kCleanupStagingFolderName) continue;
    if (is_real_directory(path) && is_valid_utf8(path.native())) found.push_back(path);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Checkouts below "<root>/<key>" for every key no row's project has.
std::vector<LeftoverWorktree> unnamed_project_worktrees(const std::vector<storage::PersistedSession>& rows) {
  // Keys are taken from all rows, whatever their isolation, so one row of any kind is enough to
  // keep a project's folder out of the result.
  std::set<std::string> known_keys;
  for (const auto& row : rows) known_keys.insert(project_worktree_key(row.project_path));
  std::vector<LeftoverWorktree> found;
  std::set<std::filesystem::path> seen_roots;
  for (const auto& root : managed_worktree_roots({})) {
    if (!seen_roots.insert(root.lexically_normal()).second) continue;
    for (const auto& project_folder : directories_in(root)) {
      if (known_keys.contains(project_folder.filename().string())) continue;
      for (const auto& checkout : directories_in(project_folder)) {
        found.push_back({checkout, linked_checkout_project(checkout).value_or(std::filesystem::path())});
      }
    }
  }
  return found;
}

std::vector<std::string> start_branches(const std::filesystem::path& project) {
  std::vector<std::string> branches;
  auto listed = git::run_git_text(project, {"for-each-ref", "--format=%(refname)", "refs/heads/qz/"});
  if (!listed.success) return branches;
  std::string_view rest = listed.stdout_text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view ref = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    constexpr std::string_view kHeads = "refs/heads/";
    if (!ref.starts_with(kHeads)) continue;
    ref.remove_prefix(kHeads.size());
    // Git's pattern matches anything below "qz/", so a branch such as "qz/fix" arrives here too
    // and is dropped by the form check before it could be deleted.
    if (is_session_start_branch(ref) || is_team_start_branch(ref)) branches.emplace_back(ref);
  }
  return branches;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end != 0) lines.emplace_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

// Why the branch must stay; empty when it may go (its tip then in `tip`).
std::string keep_reason(const std::filesystem::path& project, const std::string& branch,
                        const std::vector<git::WorktreeListEntry>& registry, std::string& tip) {
  const std::string ref = "refs/heads/" + branch;
  for (const auto& entry : registry) {
    if (entry.branch == branch) return "it is checked out in " + entry.path;
  }
  // The tip is read once and the checks below use this value; a commit landing after it is caught
  // by the exact deletion in settle_branch.
  auto current = git::git_stdout_trimmed(project, {"rev-parse", "--verify", "--quiet", ref});
  if (!current) return "its tip could not be read";
  auto log = git::run_git_text(project, {"reflog", "show", "--format=%H %gs", ref, "--"});
  const auto entries = log.success ? lines_of(log.stdout_text) : std::vector<std::string>{};
  if (entries.empty()) return "its start revision is not on record";
  // An untouched branch has its creation as the single entry. A second entry means a commit, reset
  // or other update, even one that brought the branch back to the same commit.
  if (entries.size() > 1) return "it moved after it was created";
  const std::string& created = entries.front();
  // The entry is the hash, a space, then the message. With a 40-digit hash the space is at index
  // 40, so the creation text must be found at 41, and the hash before it must be the present tip.
  if (!created.starts_with(*current + " ") || created.find(kCreationPrefix) != current->size() + 1) {
    return "it no longer points at its start revision";
  }
  // The branch contains its own tip and so is in this list; it takes another ref, a tag or remote
  // branch included, to keep the commit reachable. A failed query gives no refs and so keeps the
  // branch.
  auto holders = git::run_git_text(project, {"for-each-ref", "--contains", *current, "--format=%(refname)"});
  const auto refs = holders.success ? lines_of(holders.stdout_text) : std::vector<std::string>{};
  if (std::none_of(refs.begin(), refs.end(), [&](const std::string& other) { return other != ref; })) {
    return "no other ref reaches its commit";
  }
  tip = *current;
  return {};
}

// Deletes the branch, or says why it stays; both are logged. Under the
// repository's mutex.
std::string settle_branch(const std::filesystem::path& project, const std::string& branch,
                          const std::vector<git::WorktreeListEntry>& registry) {
  std::string tip;
  std::string reason = keep_reason(project, branch, registry, tip);
  if (reason.empty()) {
    auto deleted = git::run_git_text(project, {"update-ref", "-d", "refs/heads/" + branch, tip});
    if (deleted.success) {
      QZ_LOG_INFO(kLogTarget, "[worktree-gc] deleted start branch {} of {} that no session names, at its start "
                              "revision {}",
                  branch, project.string(), tip);
    } else {
      // A refusal becomes a keep reason like the others, so it is logged below and returned to the
      // caller.
      reason = "git refused the exact deletion: " + deleted.stderr_text;
    }
  }
  if (!reason.empty()) {
    QZ_LOG_INFO(kLogTarget, "[worktree-gc] kept start branch {} of {} that no session names: {}", branch,
                project.string(), reason);
  }
  return reason;
}

void sweep_project_branches(const std::filesystem::path& project, const std::set<std::string>& named,
                            std::vector<LeftoverBranch>& out) {
  std::lock_guard repository(git::repository_mutex_for(project));
  auto registry = list_worktree_registry(project);
  // Without the registry it cannot be told whether a branch is checked out, so the project is
  // passed over and none of its branches appear in the result.
  if (!registry) return;
  for (const auto& branch : start_branches(project)) {
    if (named.contains(branch)) continue;
    out.push_back({project, branch, settle_branch(project, branch, *registry)});
  }
}

}  // namespace start_leftovers_detail

bool is_session_start_branch(std::string_view branch) {
  namespace detail = start_leftovers_detail;
  if (!branch.starts_with(detail::kStartBranchPrefix)) return false;
  branch.remove_prefix(detail::kStartBranchPrefix.size());
  // At least ten characters must follow "qz/": eight hex digits, the dash and one character of
  // slug. "qz/1a2b3c4d-fix" leaves twelve with the dash at index 8 and passes. The length is
  // tested first, so the index is in range.
  if (branch.size() < detail::kShortIdLength + 2 || branch[detail::kShortIdLength] != '-') return false;
  return std::all_of(branch.begin(), branch.begin() + detail::kShortIdLength, detail::is_lower_hex);
}

bool is_team_start_branch(std::string_view branch) {
  namespace detail = start_leftovers_detail;
  constexpr std::string_view kTeamPrefix = "qz/team-";
  if (!branch.starts_with(kTeamPrefix)) return false;
  branch.remove_prefix(kTeamPrefix.size());
  // The length must match exactly: "qz/team-1a2b3c4d" passes, but with anything after the eight
  // digits it does not.
  return branch.size() == detail::kShortIdLength && std::all_of(branch.begin(), branch.end(), detail::is_lower_hex);
}

std::string sweep_unnamed_start_branch(const std::filesystem::path& project, const std::string& branch) {
  namespace detail = start_leftovers_detail;
  if (!is_session_start_branch(branch) && !is_team_start_branch(branch)) return "it is not a start's branch";
  std::lock_guard repository(git::repository_mutex_for(project));
  if (!git::git_stdout_trimmed(project, {"rev-parse", "--verify", "--quiet", "refs/heads/" + branch})) return {};
  auto registry = list_worktree_registry(project);
  // Unlike in the full pass, a failed listing is reported, since an empty answer would tell the
  // caller that the branch is gone.
  if (!registry) return "the worktrees could not be listed: " + registry.error();
  return detail::settle_branch(project, branch, *registry);
}

StartLeftovers sweep_start_leftovers(const std::vector<storage::PersistedSession>& rows,
                                     const std::set<std::filesystem::path>& integration_projects) {
  namespace detail = start_leftovers_detail;
  StartLeftovers leftovers;
  leftovers.worktrees = detail::unnamed_project_worktrees(rows);
  std::set<std::filesystem::path> projects;
  for (const auto& found : leftovers.worktrees) {
    if (found.project.empty()) {
      QZ_LOG_WARN(detail::kLogTarget, "[worktree-gc] found {} under a managed root with no readable repository",
                  found.checkout.string());
    } else {
      QZ_LOG_WARN(detail::kLogTarget,
                  "[worktree-gc] found worktree {} of {}, a project no session names; no view lists it",
                  found.checkout.string(), found.project.string());
      projects.insert(found.project);
    }
  }
  std::set<std::string> named;
  for (const auto& row : rows) {
    // Paths are canonicalized so that two spellings of a project give one entry and the lookup in
    // integration_projects, which holds canonical paths, can match.
    projects.insert(canonicalize_lenient(row.project_path));
    // Names are pooled across projects: a branch named by a row of one project is also left alone
    // in another.
    if (row.branch) named.insert(*row.branch);
  }
  for (const auto& project : projects) {
    if (!detail::is_real_directory(project) || integration_projects.contains(project)) continue;
    detail::sweep_project_branches(project, named, leftovers.branches);
  }
  return leftovers;
}

}  // namespace qz::worktree
