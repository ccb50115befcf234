/*
 * Answers questions about git worktrees from git's own output and from the small files that link a
 * checkout to its repository. It lists registered worktrees, judges whether a checkout's status is
 * clean once known files are set aside, tests whether a commit is reached from a project, and
 * traces a linked checkout to its admin folder, lock and project. Paths are compared through
 * registry_path_key on both sides. Where content below a folder cannot be read, the walk reports
 * content, so doubt is not taken for emptiness.
 */
#include "worktree/registry/worktree_registry.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <system_error>

#include <fmt/core.h>

#include "agents/workspace_written_files.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/paths/dot_git_pointer.hpp"
#include "git/probes/repository_facts.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/worktrees/checkout_location.hpp"
#include "git/worktrees/default_worktree_root.hpp"
#include "platform/fs/read_file.hpp"
#include "worktree/share/same_file.hpp"
#include "worktree/storage/worktree_layout.hpp"

namespace qz::worktree {
namespace worktree_registry_detail {

// closedir also closes the descriptor handed to fdopendir, so a successful listing needs no
// separate close.
struct ListingCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Walks below an open directory descriptor, never following a link.
bool has_content_below(int dir_fd) {
  // Takes ownership of dir_fd. When fdopendir fails the descriptor is still ours, hence the
  // explicit close.
  std::unique_ptr<DIR, ListingCloser> listing(::fdopendir(dir_fd));
  if (!listing) {
    ::close(dir_fd);
    return true;
  }
  while (true) {
    // readdir returns null both at the end and on an error, and only errno tells them apart; it
    // must be cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    // A clean end means nothing but empty directories was found here; a read error counts as
    // content.
    if (entry == nullptr) return errno != 0;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    // The link itself is examined, so a link to a directory is not a directory here and counts as
    // content.
    if (::fstatat(::dirfd(listing.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return true;
    if (!S_ISDIR(info.st_mode)) return true;
    // Opened relative to the listing and again without following links, so an entry replaced by a
    // link since the check above fails to open and counts as content.
    const int child = ::openat(::dirfd(listing.get()), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The child call closes its own descriptor. Parents stay open meanwhile, so a deep tree holds
    // one descriptor per level.
    if (child < 0 || has_content_below(child)) return true;
  }
}

// How the checkout's small git files are read: never through a final link,
// 64 KiB at most.
constexpr fs::ReadOptions kSmallFileRead{.no_follow = true, .max_bytes = 64 * 1024};

// A small text file read without following a final link, trimmed.
std::optional<std::string> read_small_trimmed(const std::filesystem::path& path) {
  auto text = fs::read_file(path, kSmallFileRead);
  // A missing, unreadable or rejected file gives nothing, while an empty file gives an empty
  // string; the lock reason relies on that difference.
  if (!text.has_value()) return std::nullopt;
  return std::string(trim_white_space(*text));
}

}  // namespace worktree_registry_detail

Result<std::vector<git::WorktreeListEntry>, std::string> list_worktree_registry(const std::filesystem::path& folder) {
  // Checked first so that a folder outside any work tree gets this plain message instead of git's
  // own error.
  if (!git::folder_is_inside_work_tree(folder)) {
    return fail(std::string("Cannot inspect the worktree registry outside a Git repository"));
  }
  QZ_TRY(std::string porcelain, git::run_git_checked(folder, {"worktree", "list", "--porcelain"}));
  if (!is_valid_utf8(porcelain)) {
    return fail(std::string("Git worktree registry output is not valid UTF-8: invalid utf-8 sequence"));
  }
  // The callback supplies each entry's managed flag, which is decided by location under the
  // managed roots.
  auto entries = git::parse_worktree_porcelain(
      porcelain, [](const std::filesystem::path& path) { return git::is_within_managed_worktree_roots(path); });
  // Git's prunable mark is dropped, so callers of this listing see false for every entry.
  for (auto& entry : entries) entry.prunable = false;
  return entries;
}

std::string registry_path_key(const std::filesystem::path& path) {
  // Two spellings of one place should give the same key, so compare keys with keys and not with
  // raw paths.
  return canonicalize_lenient(path).lexically_normal().string();
}

bool is_path_registered(const std::vector<git::WorktreeListEntry>& entries, const std::filesystem::path& path) {
  const std::string key = registry_path_key(path);
  for (const auto& entry : entries) {
    if (registry_path_key(entry.path) == key) return true;
  }
  return false;
}

// Returns the raw records, each ended by a NUL and with paths unquoted. Untracked files are listed
// one by one instead of being folded into their folder, which lets a single file be set aside
// later.
Result<std::string, std::string> read_checkout_status(const std::filesystem::path& checkout, StatusIndexUse index_use) {
  auto run = git::run_contained_git({.folder = checkout,
                                     .args = {"status", "--porcelain=v1", "-z", "--untracked-files=all"},
                                     .refreshes_index = index_use == StatusIndexUse::kRefresh},
                                    git::kGitReadLimit);
  if (!run) return fail(fmt::format("Could not inspect checkout status: {}", run.error().display()));
  // The run can succeed while git itself fails. Its error text is made valid UTF-8 first, since
  // git may echo arbitrary path bytes.
  if (run->exit_code != 0) {
    return fail(fmt::format("Could not inspect checkout status: {}", trim_white_space(to_valid_utf8(run->err))));
  }
  return std::move(run->out);
}

namespace worktree_registry_detail {

// The shared node_modules link's status record, when the session workspace
// has one.
Result<std::optional<std::string>, std::string> shared_node_modules_record(
    const std::filesystem::path& project, const std::filesystem::path& session_workspace) {
  if (auto same = is_same_file(project / "node_modules", session_workspace / "node_modules"); same && *same) {
    QZ_TRY(std::string prefix, git::read_project_prefix(session_workspace));
    return prefix.empty() ? std::string("?? node_modules") : fmt::format("?? {}/node_modules", prefix);
  }
  return std::optional<std::string>();
}

// True when every record is either the exclusion or an unchanged file the core wrote; no records
// at all is clean too.
bool status_records_clean(const std::filesystem::path& checkout, const std::optional<std::string>& exclusion,
                          std::string_view records) {
  // The files the core wrote into the checkout are not its changes while
  // they hold what was written.
  std::set<std::string> written;
  std::error_code error;
  // Resolved so that the files are made relative to the checkout's real location; if that fails,
  // the path as given is used.
  const auto top = std::filesystem::weakly_canonical(checkout, error);
  for (const auto& file : agents::unchanged_written_files(checkout)) {
    // Shaped like git's untracked records, with forward slashes, so whole records can be compared.
    // The same file with a modified or staged mark does not match and counts as a change.
    written.insert("?? " + file.lexically_relative(error ? checkout : top).generic_string());
  }
  while (!records.empty()) {
    const auto end = records.find('\0');
    const std::string_view record = records.substr(0, end);
    records = end == std::string_view::npos ? std::string_view() : records.substr(end + 1);
    if (record.empty()) continue;
    if (exclusion && record == *exclusion) continue;
    if (written.contains(std::string(record))) continue;
    return false;
  }
  return true;
}

}  // namespace worktree_registry_detail

Result<bool, std::string> checkout_status_is_clean(const std::filesystem::path& project,
                                                  const std::filesystem::path& checkout,
                                                  const std::filesystem::path& session_workspace,
                                                  StatusIndexUse index_use) {
  using namespace worktree_registry_detail;
  // The exclusion is worked out before git status runs, so an error there is returned without the
  // status being read.
  QZ_TRY(auto exclusion, shared_node_modules_record(project, session_workspace));
  QZ_TRY(auto records, read_checkout_status(checkout, index_use));
  return status_records_clean(checkout, exclusion, records);
}

// For a caller that already holds the status result; a failed status passed in comes back as this
// function's error.
Result<bool, std::string> checkout_status_is_clean(const std::filesystem::path& project,
                                                  const std::filesystem::path& checkout,
                                                  const std::filesystem::path& session_workspace,
                                                  Result<std::string, std::string> status) {
  using namespace worktree_registry_detail;
  QZ_TRY(auto exclusion, shared_node_modules_record(project, session_workspace));
  QZ_TRY(auto records, std::move(status));
  return status_records_clean(checkout, exclusion, records);
}

// Answers false when neither HEAD nor the upstream can be read, so an unknown state is not taken
// as reached.
bool commit_reached_by_head_or_upstream(const std::filesystem::path& folder, std::string_view commit) {
  // A commit is its own ancestor: no run needed to prove it.
  auto reaches = [&](const std::string& candidate) {
    return candidate == commit ||
           git::run_git_text(folder, {"merge-base", "--is-ancestor", std::string(commit), candidate}).success;
  };
  const auto head = git::folder_head(folder);
  if (head && reaches(*head)) return true;
  // The upstream is asked for only when HEAD does not settle it.
  const auto upstream = git::git_stdout_trimmed(folder, {"rev-parse", "@{upstream}"});
  // An upstream equal to HEAD has already been tested above, so the second ancestor check is
  // skipped.
  return upstream && upstream != head && reaches(*upstream);
}

// The commit comes from the checkout but is looked for from the project's HEAD and upstream. A
// checkout whose HEAD cannot be read counts as not reached.
bool checkout_head_reached(const std::filesystem::path& project, const std::filesystem::path& checkout) {
  const auto head = git::folder_head(checkout);
  return head && commit_reached_by_head_or_upstream(project, *head);
}

std::optional<std::filesystem::path> linked_checkout_admin_folder(const std::filesystem::path& checkout) {
  using worktree_registry_detail::read_small_trimmed;
  const auto link =
      git::read_dot_git_pointer(checkout, git::GitdirSpelling::kExact, worktree_registry_detail::kSmallFileRead);
  if (!link) return std::nullopt;
  const std::filesystem::path& admin = link->git_dir;
  // The link must hold in both directions. For a checkout at /w/a the admin folder's gitdir file
  // should name /w/a/.git, whose parent is /w/a; a copied .git file that points at another
  // checkout's admin folder fails here.
  auto back = read_small_trimmed(admin / "gitdir");
  if (!back || registry_path_key(std::filesystem::path(*back).parent_path()) != registry_path_key(checkout)) {
    return std::nullopt;
  }
  return admin.lexically_normal();
}

std::optional<std::string> linked_checkout_lock_reason(const std::filesystem::path& checkout) {
  auto admin = linked_checkout_admin_folder(checkout);
  if (!admin) return std::nullopt;
  // An empty string means locked without a reason, so test whether there is a value and not
  // whether the text is empty.
  return worktree_registry_detail::read_small_trimmed(*admin / "locked");
}

std::optional<std::filesystem::path> linked_checkout_project(const std::filesystem::path& checkout) {
  auto admin = linked_checkout_admin_folder(checkout);
  if (!admin) return std::nullopt;
  auto named = git::read_commondir(*admin, worktree_registry_detail::kSmallFileRead);
  if (!named) return std::nullopt;
  const std::filesystem::path common = canonicalize_lenient(*named).lexically_normal();
  // The project is known only when the common folder is a .git directory: /p/.git gives /p, while
  // a bare repository at /r/p.git gives nothing.
  if (common.filename() != ".git") return std::nullopt;
  return common.parent_path();
}

// True for any file, link or other non-directory below dir, and also when dir is missing, is
// itself a link or cannot be opened. False therefore means the tree was read through and held only
// directories.
bool has_non_directory_content(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return true;
  return worktree_registry_detail::has_content_below(fd);
}

}  // namespace qz::worktree
