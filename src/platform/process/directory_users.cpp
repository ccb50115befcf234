#include "platform/process/directory_users.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/process/child_reaper.hpp"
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

// Up the parent chain: the nearest mark of ours decides, else how the chain
// reaches this process.
void place(DirectoryUser& user) {
  const pid_t self = ::getpid();
  const auto& inherited = inherited_tree_mark();
  pid_t current = user.pid;
  for (int depth = 0; depth < kMaxAncestors; ++depth) {
    if (auto mark = read_tree_mark(current); mark && !mark->empty() && mark != inherited) {
      user.lineage = DirectoryUserLineage::kMarkedTree;
      user.mark = std::move(*mark);
      return;
    }
    auto stat = read_proc_stat(current);
    if (!stat.has_value() || stat->ppid <= 1) break;
    if (stat->ppid == self) {
      user.lineage = is_waited_child(current) ? DirectoryUserLineage::kOwnRun : DirectoryUserLineage::kAdoptedOrphan;
      return;
    }
    current = stat->ppid;
  }
  user.lineage = DirectoryUserLineage::kForeign;
}

}  // namespace directory_users_detail

Result<std::vector<DirectoryUser>, IoError> find_directory_users(const std::filesystem::path& directory) {
  namespace detail = directory_users_detail;
  const std::string folder = detail::folder_text(directory);
  QZ_TRY(auto pids, list_process_ids());
  std::sort(pids.begin(), pids.end());
  const pid_t self = ::getpid();
  std::vector<DirectoryUser> users;
  for (pid_t pid : pids) {
    if (pid == self) continue;
    auto use = detail::use_of(pid, folder);
    if (!use) continue;
    DirectoryUser user{.pid = pid, .use = std::move(*use), .lineage = DirectoryUserLineage::kForeign, .mark = {}};
    detail::place(user);
    users.push_back(std::move(user));
  }
  return users;
}

}  // namespace qz::process
