/*
 * Turns text served under /proc into numbers: a process's stat line, the ids of all processes, the
 * children of one process, and the boot id. Everything numeric passes through one strict parser,
 * so a word that is only partly a number never counts as a value. Both folder walks use it to tell
 * process or thread folders from other names, and both drop what they gathered when an error cuts
 * the walk short, because a caller would take a missing id for a process that is gone.
 */
#include "platform/process/proc_stat.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <mutex>

#include <fmt/format.h>

#include "platform/fs/read_file.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::process {
namespace {

// Splits off the next blank-separated field of `rest`.
std::string_view next_stat_field(std::string_view& rest) {
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  const auto end = rest.find(' ');
  std::string_view field = rest.substr(0, end);
  // The last field has no blank after it, so the whole rest is consumed. Calls after that yield
  // empty fields, which parse_stat_number refuses: a truncated line ends as nullopt, not as zeros.
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  return field;
}

// True only when all of `text` is one number that fits N. For "12a" `out` already holds 12 when
// false comes back, so look at the result before using it.
template <class N>
bool parse_stat_number(std::string_view text, N& out) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view text) {
  const auto close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // For "7 (a) b) S 1 7" this leaves " S 1 7"; next_stat_field skips the leading blank.
  std::string_view rest = text.substr(close + 1);
  // Field 3 is the first after the name.
  ProcStat stat;
  const std::string_view state = next_stat_field(rest);
  if (state.size() != 1) return std::nullopt;
  stat.state = state.front();
  if (!parse_stat_number(next_stat_field(rest), stat.ppid)) return std::nullopt;
  next_stat_field(rest);  // 5: process group
  if (!parse_stat_number(next_stat_field(rest), stat.session)) return std::nullopt;
  next_stat_field(rest);  // 7: terminal
  next_stat_field(rest);  // 8: terminal process group
  if (!parse_stat_number(next_stat_field(rest), stat.flags)) return std::nullopt;
  // Flags were field 9, so these twelve calls pass fields 10 to 21 and the next one reads field
  // 22.
  for (int field = 10; field < 22; ++field) next_stat_field(rest);
  if (!parse_stat_number(next_stat_field(rest), stat.start_time)) return std::nullopt;
  return stat;
}

Result<ProcStat, IoError> read_proc_stat(pid_t pid) {
  // The kernel writes the whole line in one read when the buffer holds it,
  // so a tree listing pays one read per process, not a read up to the end.
  char path[32];
  const auto written = fmt::format_to_n(path, sizeof path - 1, "/proc/{}/stat", pid);
  *written.out = '\0';
  const fs::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(IoError::from_errno(errno));
  char buffer[4096];
  ssize_t got = -1;
  do {
    got = ::read(fd.get(), buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return fail(IoError::from_errno(errno));
  // A full buffer may hold a line that was cut off, so it is refused rather than parsed. An empty
  // read fails below, having no ')'.
  if (static_cast<std::size_t>(got) >= sizeof buffer) return fail(IoError::from_errno(EIO));
  auto stat = parse_proc_stat(std::string_view(buffer, static_cast<std::size_t>(got)));
  if (!stat) return fail(IoError::from_errno(EIO));
  return *stat;
}

std::optional<std::string> boot_id() {
  static std::once_flag once;
  static std::optional<std::string> cached;
  // Concurrent first callers wait here until `cached` is settled; nothing writes it afterwards, so
  // the copy below needs no lock. A failed read also uses up the one call: the answer then stays
  // nullopt.
  std::call_once(once, [] {
    auto text = fs::read_file("/proc/sys/kernel/random/boot_id", {.max_bytes = 256});
    if (!text.has_value()) return;
    std::string id = std::move(*text);
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    if (!id.empty()) cached = std::move(id);
  });
  return cached;
}

Result<std::vector<pid_t>, IoError> list_process_ids() {
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return fail(IoError::from_errno(errno));
  std::vector<pid_t> pids;
  while (true) {
    // readdir returns null both at the end and on an error. Only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    pid_t pid = 0;
    if (parse_stat_number(std::string_view(entry->d_name), pid) && pid > 0) pids.push_back(pid);
  }
  // Saved first, since closedir may overwrite errno.
  const int error = errno;
  ::closedir(dir);
  if (error != 0) return fail(IoError::from_errno(error));
  return pids;
}

namespace {

// The children of every thread listed in `tasks` (a /proc/<pid>/task folder).
Result<std::vector<pid_t>, IoError> children_in(const char* tasks_folder) {
  DIR* tasks = ::opendir(tasks_folder);
  if (tasks == nullptr) return fail(IoError::from_errno(errno));
  std::vector<pid_t> children;
  int error = 0;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(tasks);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    pid_t tid = 0;
    if (!parse_stat_number(std::string_view(entry->d_name), tid)) continue;
    // Opened below the listed folder: an application with many threads
    // reads one file per thread, so each open walks two names, not five.
    const fs::UniqueFd file(::openat(::dirfd(tasks), fmt::format("{}/children", tid).c_str(), O_RDONLY | O_CLOEXEC));
    // A thread that ended since the listing has no children left to report.
    if (!file) {
      if (errno == ENOENT || errno == ESRCH) continue;
      error = errno;
      break;
    }
    auto listed = fs::read_all(file.get(), 1 << 20);
    if (!listed.has_value()) {
      // The thread can also end between the open and the read.
      if (listed.error().os_code() == ENOENT || listed.error().os_code() == ESRCH) continue;
      error = listed.error().os_code();
      break;
    }
    std::string_view rest = *listed;
    while (!rest.empty()) {
      // With "12 15 " the passes take 12, then 15, and the trailing blank leaves an empty rest
      // that ends the loop.
      const auto end = rest.find(' ');
      pid_t child = 0;
      if (parse_stat_number(rest.substr(0, end), child) && child > 0) children.push_back(child);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  }
  ::closedir(tasks);
  if (error != 0) return fail(IoError::from_errno(error));
  return children;
}

}  // namespace

Result<std::vector<pid_t>, IoError> list_own_children() { return children_in("/proc/self/task"); }

Result<std::vector<pid_t>, IoError> list_children(pid_t pid) {
  char folder[32];
  const auto written = fmt::format_to_n(folder, sizeof folder - 1, "/proc/{}/task", pid);
  *written.out = '\0';
  return children_in(folder);
}

}  // namespace qz::process
