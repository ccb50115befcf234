#include "lib/startup/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "core/io_error.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::lib {
namespace {

// The pid the holder wrote into the lock file. The holder writes it just
// after it took the lock, so an empty file is read again for a moment.
std::optional<long> holder_pid(int fd) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    char buffer[32] = {};
    const ssize_t got = ::pread(fd, buffer, sizeof(buffer) - 1, 0);
    std::string_view text(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    long pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (!text.empty() && error == std::errc() && end == text.data() + text.size() && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

}  // namespace

Result<fs::UniqueFd, std::string> lock_data_dir_for_this_instance(const std::filesystem::path& data_dir) {
  const std::filesystem::path path = data_dir / kInstanceLockFileName;
  auto opened = fs::open_no_follow(path, O_RDWR | O_CREAT, 0600);
  if (!opened.has_value()) {
    return fail(
        fmt::format("FATAL: Cannot lock the data directory {}: {}", data_dir.string(), opened.error().display()));
  }
  int locked = 0;
  do {
    locked = ::flock(opened->get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0 && errno == EWOULDBLOCK) {
    const auto pid = holder_pid(opened->get());
    return fail(fmt::format(
        "FATAL: Another Quillarbor instance{} is already running on the data directory {}; stop it first, or "
        "give this one a data directory of its own (QUILLARBOR_APP_DATA_DIR).",
        pid ? fmt::format(" (pid {})", *pid) : std::string(), data_dir.string()));
  }
  if (locked != 0) {
    return fail(fmt::format("FATAL: Cannot lock the data directory {}: cannot lock {}: {}", data_dir.string(),
                            path.string(), IoError::from_errno(errno).display()));
  }
  const std::string pid_line = fmt::format("{}\n", ::getpid());
  // The pid only names the holder in the second start's message: a failed
  // write leaves the lock held and that message without a pid.
  if (::ftruncate(opened->get(), 0) == 0) {
    [[maybe_unused]] const ssize_t written = ::pwrite(opened->get(), pid_line.data(), pid_line.size(), 0);
  }
  return std::move(*opened);
}

}  // namespace qz::lib
