#include "git/merge/interrupted_merge_leftovers.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "core/io_error.hpp"
#include "core/log/log.hpp"
#include "git/branches/branch_name_checks.hpp"
#include "git/guards/write_guards.hpp"
#include "git/history/diff_listing.hpp"
#include "git/paths/checkout_git_file.hpp"
#include "git/paths/path_listing.hpp"
#include "git/probes/git_probes.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/process/open_file_holders.hpp"

namespace qz::git {
namespace interrupted_merge_leftovers_detail {

constexpr const char* kLogTarget = "quillarbor_lib::commands::git_merge";
constexpr const char* kCannotInspect = "Cannot read the merge destination while reconciling.";
// Paths per git run that names files as arguments.
constexpr std::size_t kPathBatch = 256;

using ObjectIds = std::map<std::string, std::string, std::less<>>;  // path → object id
using Entry = std::optional<std::string>;                            // an object id; nothing when absent

Entry entry_of(const ObjectIds& ids, const std::string& path) {
  const auto found = ids.find(path);
  return found == ids.end() ? Entry{} : Entry{found->second};
}

// A NUL-separated listing, or the recovery's refusal naming what failed.
Result<std::vector<std::string>, GitOpError> listing(const std::filesystem::path& folder, const GitArgs& args) {
  GitListing listed = run_git_listing(folder, args);
  if (!listed.success) return fail(unknown_git_failure(kCannotInspect, listed.error_text));
  return split_nul_fields(listed.bytes);
}

// "<mode> <type> <id>\t<path>" of ls-tree, or "<mode> <id> <stage>\t<path>"
// of ls-files --stage: the id is the word at `id_word`, the stage (when
// asked) the one after it.
struct ListedEntry {
  std::string path;
  std::string id;
  std::string stage;
};
std::optional<ListedEntry> parse_listed_entry(std::string_view line, std::size_t id_word) {
  const auto tab = line.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> words;
  std::string_view meta = line.substr(0, tab);
  while (!meta.empty()) {
    const auto space = meta.find(' ');
    words.push_back(meta.substr(0, space));
    meta = space == std::string_view::npos ? std::string_view{} : meta.substr(space + 1);
  }
  if (words.size() <= id_word) return std::nullopt;
  return ListedEntry{std::string(line.substr(tab + 1)), std::string(words[id_word]),
                     words.size() > id_word + 1 ? std::string(words[id_word + 1]) : std::string()};
}

Result<ObjectIds, GitOpError> tree_ids(const std::filesystem::path& folder, const std::string& commit) {
  QZ_TRY(const auto lines, listing(folder, {"ls-tree", "-r", "-z", "--full-tree", "--end-of-options", commit}));
  ObjectIds ids;
  for (const auto& line : lines) {
    if (auto entry = parse_listed_entry(line, 2)) ids.emplace(std::move(entry->path), std::move(entry->id));
  }
  return ids;
}

struct IndexIds {
  ObjectIds merged;                             // stage 0
  std::set<std::string, std::less<>> unmerged;  // any other stage
};
Result<IndexIds, GitOpError> index_ids(const std::filesystem::path& folder) {
  QZ_TRY(const auto lines, listing(folder, {"ls-files", "--stage", "-z"}));
  IndexIds ids;
  for (const auto& line : lines) {
    auto entry = parse_listed_entry(line, 1);
    if (!entry) continue;
    if (entry->stage == "0") {
      ids.merged.emplace(std::move(entry->path), std::move(entry->id));
    } else {
      ids.unmerged.insert(std::move(entry->path));
    }
  }
  return ids;
}

// Every path where the index or the files may differ from HEAD: staged,
// unstaged (by stat data, so possibly unchanged) and untracked.
Result<std::set<std::string>, GitOpError> changed_paths(const std::filesystem::path& folder) {
  std::set<std::string> paths;
  for (const GitArgs& args : {GitArgs{"diff-index", "--cached", "--no-renames", "--name-only", "-z", "HEAD", "--"},
                              GitArgs{"diff-files", "--name-only", "-z", "--"},
                              GitArgs{"ls-files", "--others", "--exclude-standard", "-z"}}) {
    QZ_TRY(auto listed, listing(folder, args));
    paths.insert(std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
  }
  return paths;
}

enum class FileKind : std::uint8_t { kAbsent, kRegular, kOther };
FileKind file_kind(const std::filesystem::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) {
    return (errno == ENOENT || errno == ENOTDIR) ? FileKind::kAbsent : FileKind::kOther;
  }
  return S_ISREG(info.st_mode) ? FileKind::kRegular : FileKind::kOther;
}

// The blob ids the files would get, through the filters git applies to them.
Result<ObjectIds, GitOpError> file_ids(const std::filesystem::path& folder, const std::vector<std::string>& paths) {
  ObjectIds ids;
  for (std::size_t start = 0; start < paths.size(); start += kPathBatch) {
    const std::size_t end = std::min(paths.size(), start + kPathBatch);
    GitArgs args{"hash-object", "--"};
    args.insert(args.end(), paths.begin() + static_cast<std::ptrdiff_t>(start),
                paths.begin() + static_cast<std::ptrdiff_t>(end));
    const auto hashed = run_git_text_with_limit(folder, args, kGitLongLimit);
    if (!hashed.success) return fail(unknown_git_failure(kCannotInspect, hashed.stderr_text));
    std::size_t at = 0;
    std::string_view out = hashed.stdout_text;
    for (std::size_t i = start; i < end; ++i) {
      const auto line_end = out.find('\n', at);
      ids.emplace(paths[i], std::string(out.substr(at, line_end - at)));
      at = line_end == std::string_view::npos ? out.size() : line_end + 1;
    }
  }
  return ids;
}

// Git checks a file out by creating it and then writing the blob into it,
// so a git killed in between leaves the file empty or holding the start of
// that blob. Those bytes are the merge's own and stay in its objects: such a
// file may be put back. A file that holds anything else is never the merge's.
bool half_written_by_git(const std::filesystem::path& folder, const std::string& path,
                         const std::set<Entry>& allowed) {
  auto written = fs::read_file(folder / path);
  if (!written.has_value()) return false;
  for (const Entry& id : allowed) {
    if (!id) continue;
    // The blob as git writes it to the file, through the same filters.
    const GitListing blob = run_git_listing(folder, {"cat-file", "--filters", "--path=" + path, *id});
    if (blob.success && written->size() < blob.bytes.size() && blob.bytes.starts_with(*written)) return true;
  }
  return false;
}

// Git keeps a lock file open while it writes it, so a lock nobody has open
// is what a killed run left. `git_file` is the file git locks, as
// `git rev-parse --git-path` names it; `what` names it in the messages.
Result<void, GitOpError> remove_stale_lock(const std::filesystem::path& folder, const std::string& git_file,
                                           std::string_view what) {
  auto located = locate_checkout_git_file(folder, git_file);
  if (!located.has_value()) return fail(unknown_git_failure(kCannotInspect, located.error()));
  std::filesystem::path lock = *located;
  lock += ".lock";
  if (file_kind(lock) == FileKind::kAbsent) return {};
  auto removed = process::remove_file_unless_held_open(lock);
  if (!removed.has_value()) {
    const process::UnheldRemovalError& failure = removed.error();
    if (failure.while_removing) {
      return fail(unknown_git_failure(fmt::format("Couldn't remove the {} lock that the interrupted merge left.", what),
                                      fmt::format("{}: {}", lock.string(), failure.error.display())));
    }
    return fail(unknown_git_failure(kCannotInspect, fmt::format("Couldn't check who holds {}: {}", lock.string(),
                                                                failure.error.display())));
  }
  if (removed->removal == process::UnheldRemoval::kAlreadyGone) return {};
  if (removed->removal == process::UnheldRemoval::kHeldOpen) {
    return fail(unknown_git_failure(
        "Git is still working in this checkout. Wait for it to finish, then reconcile the merge again.",
        fmt::format("{} is held open by process {}", lock.string(), fmt::join(removed->holders, ", "))));
  }
  QZ_LOG_INFO(kLogTarget, "[git-merge] removed {} left by an interrupted merge (no process had it open)",
              lock.string());
  return {};
}

// The locks a killed merge can leave: the index's, ORIG_HEAD's (written as
// the merge begins; a stale one refuses every later merge and reset in the
// checkout) and the target branch's (moved by the merge's commit).
Result<void, GitOpError> remove_stale_merge_locks(const std::filesystem::path& folder, const MergeIntent& intent) {
  QZ_TRY_VOID(remove_stale_lock(folder, "index", "index"));
  QZ_TRY_VOID(remove_stale_lock(folder, "ORIG_HEAD", "ORIG_HEAD"));
  // Only a valid branch name is made into a path under refs/heads.
  if (validate_branch_name(folder, intent.target_branch)) return {};
  const std::string branch_ref = "refs/heads/" + intent.target_branch;
  return remove_stale_lock(folder, branch_ref, branch_ref);
}

// HEAD is the intent's target (the merge was not committed) or the merge
// commit of exactly the two frozen parents.
bool head_is_the_intents(const std::filesystem::path& folder, const MergeIntent& intent, const std::string& head) {
  if (head == intent.target_sha) return true;
  const auto parents = git_stdout_trimmed(folder, {"rev-list", "--parents", "-n", "1", "--end-of-options", head});
  return parents == fmt::format("{} {} {}", head, intent.target_sha, intent.source_sha);
}

void remove_with_empty_parents(const std::filesystem::path& folder, const std::string& relative) {
  std::error_code error;
  std::filesystem::path file = folder / relative;
  std::filesystem::remove(file, error);
  for (auto parent = file.parent_path(); parent != folder && parent.string().size() > folder.string().size();
       parent = parent.parent_path()) {
    if (!std::filesystem::is_empty(parent, error) || error) break;
    std::filesystem::remove(parent, error);
  }
}

// Puts every path of `paths` back to HEAD: the whole index (every
// difference in it was proven the merge's), then the files.
Result<void, GitOpError> restore_to_head(const std::filesystem::path& folder, const std::set<std::string>& paths,
                                         const ObjectIds& head_ids) {
  const auto reset = run_git_text_with_limit(folder, {"reset", "-q"}, kGitLongLimit);
  if (!reset.success) {
    return fail(unknown_git_failure("Couldn't put the destination back before the merge.", reset.stderr_text));
  }
  std::vector<std::string> rewrite;
  for (const auto& path : paths) {
    if (head_ids.contains(path)) {
      rewrite.push_back(path);
    } else {
      remove_with_empty_parents(folder, path);
    }
  }
  for (std::size_t start = 0; start < rewrite.size(); start += kPathBatch) {
    GitArgs args{"checkout-index", "-f", "-q", "--"};
    const std::size_t end = std::min(rewrite.size(), start + kPathBatch);
    args.insert(args.end(), rewrite.begin() + static_cast<std::ptrdiff_t>(start),
                rewrite.begin() + static_cast<std::ptrdiff_t>(end));
    const auto written = run_git_text_with_limit(folder, args, kGitLongLimit);
    if (!written.success) {
      return fail(unknown_git_failure("Couldn't put the destination back before the merge.", written.stderr_text));
    }
  }
  return {};
}

GitOpError other_changes(std::vector<std::string> paths) {
  return build_git_failure(GitOpErrorKind::kDirtyTree,
                           "Commit or discard the destination checkout's uncommitted files before merging.", "",
                           std::move(paths));
}

}  // namespace interrupted_merge_leftovers_detail

Result<void, GitOpError> clear_interrupted_merge_leftovers(const std::filesystem::path& folder,
                                                           const MergeIntent& intent, const std::string& head) {
  using namespace interrupted_merge_leftovers_detail;
  QZ_TRY_VOID(remove_stale_merge_locks(folder, intent));
  if (!head_is_the_intents(folder, intent, head)) return {};
  const auto merge_head = git_stdout_trimmed(folder, {"rev-parse", "-q", "--verify", "MERGE_HEAD"});
  // Another merge's state is not this recovery's to end.
  if (merge_head && *merge_head != intent.source_sha) return {};

  QZ_TRY(const std::set<std::string> paths, changed_paths(folder));
  if (!paths.empty()) {
    QZ_TRY(const ObjectIds head_ids, tree_ids(folder, head));
    QZ_TRY(const ObjectIds target_ids, tree_ids(folder, intent.target_sha));
    QZ_TRY(const ObjectIds source_ids, tree_ids(folder, intent.source_sha));
    QZ_TRY(const IndexIds index, index_ids(folder));
    std::vector<std::string> regular;
    for (const auto& path : paths) {
      if (file_kind(folder / path) == FileKind::kRegular) regular.push_back(path);
    }
    QZ_TRY(const ObjectIds worktree_ids, file_ids(folder, regular));
    std::vector<std::string> foreign;
    for (const auto& path : paths) {
      const std::set<Entry> allowed{entry_of(head_ids, path), entry_of(target_ids, path), entry_of(source_ids, path)};
      const FileKind kind = file_kind(folder / path);
      const Entry file = kind == FileKind::kRegular ? entry_of(worktree_ids, path) : Entry{};
      const bool ours = !index.unmerged.contains(path) && allowed.contains(entry_of(index.merged, path)) &&
                        kind != FileKind::kOther &&
                        (allowed.contains(file) ||
                         (kind == FileKind::kRegular && half_written_by_git(folder, path, allowed)));
      if (!ours) foreign.push_back(display_path_list(path + '\0').front());
    }
    if (!foreign.empty()) return fail(other_changes(std::move(foreign)));
    QZ_TRY_VOID(restore_to_head(folder, paths, head_ids));
    QZ_LOG_INFO(kLogTarget, "[git-merge] put {} path(s) of an interrupted merge of {} back to {}", paths.size(),
                intent.source_branch, head);
  }
  if (merge_head) {
    const auto quit = run_git_text(folder, {"merge", "--quit"});
    if (!quit.success) return fail(unknown_git_failure("Couldn't end the interrupted merge.", quit.stderr_text));
  }
  if (auto dirty = git_status_porcelain(folder); !dirty.empty()) return fail(other_changes(std::move(dirty)));
  return {};
}

}  // namespace qz::git
