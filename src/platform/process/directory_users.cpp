#include "platform/process/directory_users.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "platform/process/child_reaper.hpp"
#include "platform/process/own_descendants.hpp"
#include "platform/process/parallel_reads.hpp"
#include "platform/process/proc_stat.hpp"
#include "platform/process/tree_mark.hpp"

namespace qz::process {

namespace directory_users_detail {

constexpr std::string_view kDeletedSuffix = " (deleted)";
// Deeper parent chains than this are not walked (they do not occur).
constexpr int kMaxAncestors = 4096;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

std::string folder_text(const std::filesystem::path& directory) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(directory, ec);
  auto chosen = ec ? std::filesystem::absolute(directory, ec).lexically_normal() : canonical;
  std::string text = chosen.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::optional<std::string> read_link(const std::string& link) {
  std::array<char, 4096> buffer{};
  const ssize_t got = ::readlink(link.c_str(), buffer.data(), buffer.size());
  if (got <= 0 || static_cast<std::size_t>(got) >= buffer.size()) return std::nullopt;
  return std::string(buffer.data(), static_cast<std::size_t>(got));
}

// A link target at or inside the folder; a deleted target by its old path.
bool inside(std::string_view target, std::string_view folder) {
  if (target.ends_with(kDeletedSuffix)) target.remove_suffix(kDeletedSuffix.size());
  if (!target.starts_with(folder)) return false;
  return target.size() == folder.size() || folder == "/" || target[folder.size()] == '/';
}

std::optional<std::string> use_of(pid_t pid, std::string_view folder) {
  const std::string base = "/proc/" + std::to_string(pid);
  if (auto cwd = read_link(base + "/cwd"); cwd && inside(*cwd, folder)) return std::string("working directory");
  if (auto exe = read_link(base + "/exe"); exe && inside(*exe, folder)) return "program " + *exe;
  std::unique_ptr<DIR, DirCloser> fds(::opendir((base + "/fd").c_str()));
  if (!fds) return std::nullopt;
  while (const dirent* entry = ::readdir(fds.get())) {
    if (entry->d_name[0] == '.') continue;
    auto target = read_link(base + "/fd/" + entry->d_name);
    if (target && inside(*target, folder)) return "open file " + *target;
  }
  return std::nullopt;
}

struct Placement {
  DirectoryUserLineage lineage = DirectoryUserLineage::kForeign;
  std::string mark;
};

// Up the parent chain: the nearest mark of ours decides, else how the chain
// reaches this process. Each process is read once however many chains pass
// through it: a process's placement follows from its own mark and, without
// one, from its parent's placement.
class LineageBook {
 public:
  // Reads the stat lines of `pids` and the marks of those a walk will ask
  // for, several processes at a time. The marks of processes without a
  // parent here (the namespace's init, kthreadd) are left for the walks:
  // their environments may stay unreadable and are read only when needed.
  void read_ahead(const std::vector<pid_t>& pids) {
    std::vector<std::optional<Result<ProcStat, IoError>>> stats(pids.size());
    std::vector<std::optional<std::string>> marks(pids.size());
    std::vector<char> mark_read(pids.size(), 0);
    for_each_index_in_parallel(pids.size(), [&](std::size_t i) {
      stats[i].emplace(read_proc_stat(pids[i]));
      const auto& stat = *stats[i];
      if (!stat.has_value() || stat->ppid == 0 || stat->is_kernel_thread()) return;
      marks[i] = read_tree_mark(pids[i]);
      mark_read[i] = 1;
    });
    for (std::size_t i = 0; i < pids.size(); ++i) {
      stats_.emplace(pids[i], std::move(*stats[i]));
      if (mark_read[i] != 0) marks_.emplace(pids[i], std::move(marks[i]));
    }
  }

  // The stat read of `pid`, kept for the walks that pass through it.
  const Result<ProcStat, IoError>& stat_of(pid_t pid) {
    auto found = stats_.find(pid);
    if (found == stats_.end()) found = stats_.emplace(pid, read_proc_stat(pid)).first;
    return found->second;
  }

  const Placement& place(pid_t pid) {
    std::vector<pid_t> chain;
    Placement settled;
    pid_t current = pid;
    for (int depth = 0; depth < kMaxAncestors; ++depth) {
      if (auto known = placed_.find(current); known != placed_.end()) {
        settled = known->second;
        break;
      }
      chain.push_back(current);
      const auto& stat = stat_of(current);
      // A kernel thread's environment is empty: it carries no mark.
      const bool kernel_thread = stat.has_value() && stat->is_kernel_thread();
      if (auto mark = kernel_thread ? std::nullopt : mark_of(current); mark && !mark->empty() && mark != inherited_) {
        settled = {.lineage = DirectoryUserLineage::kMarkedTree, .mark = std::move(*mark)};
        break;
      }
      if (!stat.has_value() || stat->ppid <= 1) break;
      if (stat->ppid == self_) {
        settled.lineage =
            is_waited_child(current) ? DirectoryUserLineage::kOwnRun : DirectoryUserLineage::kAdoptedOrphan;
        break;
      }
      current = stat->ppid;
    }
    for (pid_t member : chain) placed_.insert_or_assign(member, settled);
    return placed_.at(pid);
  }

 private:
  std::optional<std::string> mark_of(pid_t pid) {
    if (auto known = marks_.find(pid); known != marks_.end()) return known->second;
    return read_tree_mark(pid);
  }

  pid_t self_ = ::getpid();
  const std::optional<std::string>& inherited_ = inherited_tree_mark();
  std::unordered_map<pid_t, Result<ProcStat, IoError>> stats_;
  std::unordered_map<pid_t, std::optional<std::string>> marks_;
  std::unordered_map<pid_t, Placement> placed_;
};

// The uses of `directory` by each of `pids` (nothing for a non-user), read
// several processes at a time.
std::vector<std::optional<std::string>> uses_of(const std::vector<pid_t>& pids, std::string_view folder) {
  std::vector<std::optional<std::string>> uses(pids.size());
  for_each_index_in_parallel(pids.size(), [&](std::size_t i) { uses[i] = use_of(pids[i], folder); });
  return uses;
}

DirectoryUser placed_user(pid_t pid, std::string use, const Placement& placement) {
  return DirectoryUser{.pid = pid, .use = std::move(use), .lineage = placement.lineage, .mark = placement.mark};
}

}  // namespace directory_users_detail

Result<std::vector<DirectoryUser>, IoError> find_directory_users(const std::filesystem::path& directory) {
  namespace detail = directory_users_detail;
  const std::string folder = detail::folder_text(directory);
  QZ_TRY(auto pids, list_process_ids());
  std::sort(pids.begin(), pids.end());
  const pid_t self = ::getpid();
  std::erase(pids, self);
  auto uses = detail::uses_of(pids, folder);
  detail::LineageBook book;
  std::vector<DirectoryUser> users;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    if (!uses[i]) continue;
    users.push_back(detail::placed_user(pids[i], std::move(*uses[i]), book.place(pids[i])));
  }
  return users;
}

namespace directory_users_detail {

// find_directory_users_of over the processes `pids` (ascending, this one
// left out).
std::vector<DirectoryUser> users_among(const std::string& folder, const std::vector<pid_t>& pids,
                                       std::initializer_list<DirectoryUserLineage> lineages, const MarkFilter& marks) {
  LineageBook book;
  book.read_ahead(pids);
  auto wanted = [&](const Placement& placement) {
    if (std::ranges::find(lineages, placement.lineage) == lineages.end()) return false;
    return placement.lineage != DirectoryUserLineage::kMarkedTree || !marks || marks(placement.mark);
  };
  // Whose links are read: each process placed first, so that one of another
  // lineage costs no walk over its open files. A process without a parent
  // here (the namespace's init, kthreadd) is looked at as a user first: its
  // environment may stay unreadable, and is read only when its links make
  // it a user.
  std::vector<pid_t> candidates;
  std::vector<char> placed_later;
  for (pid_t pid : pids) {
    const auto& stat = book.stat_of(pid);
    const bool parentless = !stat.has_value() || stat->ppid == 0;
    if (!parentless && !wanted(book.place(pid))) continue;
    candidates.push_back(pid);
    placed_later.push_back(parentless ? 1 : 0);
  }
  auto uses = uses_of(candidates, folder);
  std::vector<DirectoryUser> users;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!uses[i]) continue;
    const auto& placement = book.place(candidates[i]);
    if (placed_later[i] != 0 && !wanted(placement)) continue;
    users.push_back(placed_user(candidates[i], std::move(*uses[i]), placement));
  }
  return users;
}

}  // namespace directory_users_detail

Result<std::vector<DirectoryUser>, IoError> find_directory_users_of(
    const std::filesystem::path& directory, std::initializer_list<DirectoryUserLineage> lineages,
    const MarkFilter& marks) {
  namespace detail = directory_users_detail;
  const std::string folder = detail::folder_text(directory);
  QZ_TRY(auto pids, list_process_ids());
  std::sort(pids.begin(), pids.end());
  std::erase(pids, ::getpid());
  return detail::users_among(folder, pids, lineages, marks);
}

std::optional<std::vector<DirectoryUser>> find_directory_users_below(
    const std::filesystem::path& directory, std::initializer_list<DirectoryUserLineage> lineages,
    const MarkFilter& marks) {
  namespace detail = directory_users_detail;
  if (!adopts_orphans()) return std::nullopt;
  const bool runs_wanted = std::ranges::find(lineages, DirectoryUserLineage::kOwnRun) != lineages.end();
  const bool marked_wanted = std::ranges::find(lineages, DirectoryUserLineage::kMarkedTree) != lineages.end();
  const auto led = led_sessions();
  // A child we started and wait for is a run of ours (unmarked) or the
  // root of one of our trees: below it, what is not a run of ours is of
  // that tree's mark.
  auto enter = [&](pid_t child) {
    if (runs_wanted || !is_waited_child(child)) return true;
    const auto tree = led.find(child);
    if (tree == led.end()) return true;
    if (tree->second.empty()) return false;
    return marked_wanted && (!marks || marks(tree->second));
  };
  auto below = read_own_descendants(enter);
  if (!below) return std::nullopt;
  std::vector<pid_t> pids;
  pids.reserve(below->size());
  for (const auto& process : *below) pids.push_back(process.pid);
  std::sort(pids.begin(), pids.end());
  return detail::users_among(detail::folder_text(directory), pids, lineages, marks);
}

}  // namespace qz::process
