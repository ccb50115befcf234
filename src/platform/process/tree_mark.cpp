/*
 * Reads a process's tree mark from the NUL-separated entries of /proc/<pid>/environ, and builds
 * environments that hand a mark to a child. Both sides use the same test for a mark entry, so
 * whatever a lookup would find is also what gets replaced. A read that comes back empty or refused
 * is repeated for a short while, but only for a process that may still become readable.
 */
#include "platform/process/tree_mark.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/fs/read_file.hpp"
#include "platform/process/proc_stat.hpp"

namespace qz::process {
namespace {

// Environments are small; a larger one is read no further than this.
constexpr std::size_t kEnvironReadLimit = 4 << 20;
// With 2 ms slept before each retry, one process delays its caller by about 10 ms of sleep at
// most.
constexpr int kUnreadableEnvironRetries = 5;
constexpr pid_t kKernelThreadParent = 2;  // kthreadd

// Empty, or refused for a reason other than the process being gone.
bool unreadable(const Result<std::string, fs::FileError>& text) {
  if (text.has_value()) return text->empty();
  const int code = text.error().io.os_code();
  return code != ENOENT && code != ESRCH;
}

// A process in the middle of an exec reads as empty, or is refused, for a
// moment. Kernel threads, zombies and other users' processes stay so.
bool may_read_later(pid_t pid) {
  auto stat = read_proc_stat(pid);
  // The pid is tested as well as the parent, since kthreadd itself is pid 2 but has parent 0.
  if (!stat.has_value() || stat->is_zombie() || pid == kKernelThreadParent || stat->ppid == kKernelThreadParent) {
    return false;
  }
  struct stat info {};
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0) return false;
  return ::geteuid() == 0 || info.st_uid == ::geteuid();
}

bool names_mark(std::string_view entry) {
  // The length test keeps the index below in range; the '=' test turns away longer names, such as
  // QUILLARBOR_PROCESS_TREE_X=1.
  return entry.size() > kTreeMarkVariable.size() && entry.starts_with(kTreeMarkVariable) &&
         entry[kTreeMarkVariable.size()] == '=';
}

}  // namespace

std::optional<std::string> read_tree_mark(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::string path = "/proc/" + std::to_string(pid) + "/environ";
  auto text = fs::read_file(path, {.max_bytes = kEnvironReadLimit});
  // The text is judged first, so a normal read never pays for the extra /proc lookups.
  for (int retry = 0; retry < kUnreadableEnvironRetries && unreadable(text) && may_read_later(pid); ++retry) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    text = fs::read_file(path, {.max_bytes = kEnvironReadLimit});
  }
  if (!text.has_value()) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    const std::string_view entry = rest.substr(0, end);
    if (names_mark(entry)) return std::string(entry.substr(kTreeMarkVariable.size() + 1));
    // The last entry may lack its NUL; going on would wrap npos + 1 to 0, remove nothing and loop
    // forever.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

bool carries_tree_mark(pid_t pid, std::string_view mark) {
  if (mark.empty()) return false;
  auto found = read_tree_mark(pid);
  return found && *found == mark;
}

const std::optional<std::string>& inherited_tree_mark() {
  static const std::optional<std::string> inherited = []() -> std::optional<std::string> {
    const char* value = std::getenv(std::string(kTreeMarkVariable).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }();
  return inherited;
}

std::vector<std::string> with_tree_mark(std::vector<std::string> env, std::string_view mark) {
  // Old entries must go, because read_tree_mark returns the first match and would prefer them to
  // the one appended.
  std::erase_if(env, [](const std::string& entry) { return names_mark(entry); });
  env.push_back(std::string(kTreeMarkVariable) + "=" + std::string(mark));
  return env;
}

}  // namespace qz::process
