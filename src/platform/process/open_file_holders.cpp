/*
 * Walks /proc to find the processes that have a file open, and deletes a file when that walk finds
 * none. The file is examined once, up front, and every descriptor is compared with that one
 * result. Removal runs the scan first and turns its outcome into a result: holders stop it, a
 * missing file counts as already gone, and other errors are passed on with the stage they came
 * from.
 */
#include "platform/process/open_file_holders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qz::process {

namespace open_file_holders_detail {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

std::optional<pid_t> parse_pid_name(std::string_view name) {
  pid_t pid = 0;
  const auto* end = name.data() + name.size();
  auto [next, error] = std::from_chars(name.data(), end, pid);
  // The whole name must be a positive number: "412" gives 412, "self" fails to parse, "12ab" stops
  // short of the end, and "-5" parses but is refused.
  if (error != std::errc() || next != end || pid <= 0) return std::nullopt;
  return pid;
}

// Whether any descriptor of `pid` names the file; false when its table
// cannot be read.
bool holds_file(pid_t pid, const struct stat& file) {
  const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  DirHandle dir(::opendir(fd_dir.c_str()));
  if (!dir) return false;
  // Still owned by dir, which closes it; it must not be closed here.
  const int dir_fd = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    struct stat target {};
    // The descriptor links are followed to what they name.
    if (::fstatat(dir_fd, entry->d_name, &target, 0) != 0) continue;
    // Inode numbers are unique only within one device, so both must match. A hard link under
    // another name matches too.
    if (target.st_dev == file.st_dev && target.st_ino == file.st_ino) return true;
  }
  return false;
}

}  // namespace open_file_holders_detail

Result<std::vector<pid_t>, IoError> processes_holding_file_open(const std::filesystem::path& file) {
  namespace detail = open_file_holders_detail;
  struct stat wanted {};
  if (::stat(file.c_str(), &wanted) != 0) return fail(IoError::from_errno(errno));
  detail::DirHandle proc(::opendir("/proc"));
  if (!proc) return fail(IoError::from_errno(errno));
  std::vector<pid_t> holders;
  while (const dirent* entry = ::readdir(proc.get())) {
    auto pid = detail::parse_pid_name(entry->d_name);
    if (pid && detail::holds_file(*pid, wanted)) holders.push_back(*pid);
  }
  // readdir promises no order.
  std::sort(holders.begin(), holders.end());
  return holders;
}

Result<UnheldRemovalResult, UnheldRemovalError> remove_file_unless_held_open(const std::filesystem::path& file) {
  auto holders = processes_holding_file_open(file);
  if (!holders.has_value()) {
    if (holders.error().os_code() == ENOENT) return UnheldRemovalResult{UnheldRemoval::kAlreadyGone, {}};
    return fail(UnheldRemovalError{false, std::move(holders).error()});
  }
  if (!holders->empty()) return UnheldRemovalResult{UnheldRemoval::kHeldOpen, std::move(*holders)};
  if (::unlink(file.c_str()) != 0) {
    const int error = errno;
    // The file can vanish between the scan and the unlink.
    if (error == ENOENT) return UnheldRemovalResult{UnheldRemoval::kAlreadyGone, {}};
    return fail(UnheldRemovalError{true, IoError::from_errno(error)});
  }
  // The defaults say kRemoved with no holders.
  return UnheldRemovalResult{};
}

}  // namespace qz::process
