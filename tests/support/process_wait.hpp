#pragma once
// Waits on processes and files without sleeping: a pidfd becomes readable when
// its process ends, and inotify reports files as they are written, so a test
// wakes on the event itself and only fails on its deadline.

#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>

#include "support/text_file.hpp"

namespace qz::testing {

// An owned descriptor that closes when it goes.
class TestFd {
 public:
  TestFd() = default;
  explicit TestFd(int fd) : fd_(fd) {}
  TestFd(TestFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  TestFd& operator=(TestFd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~TestFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A pidfd of `pid`, any process of the system; invalid when it is gone.
inline TestFd open_pidfd(pid_t pid) { return TestFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

// Waits until one of `fds` is readable or `timeout` passes; false on time-out.
inline bool wait_readable(std::initializer_list<int> fds, std::chrono::milliseconds timeout) {
  pollfd polled[4];
  nfds_t count = 0;
  for (int fd : fds) {
    if (fd >= 0 && count < 4) polled[count++] = pollfd{fd, POLLIN, 0};
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    const int ready = ::poll(polled, count, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready == 0) return false;
  }
}

// Whether process `pid` (a child or not) ends within `timeout`. A zombie has
// ended; reaping a child stays the caller's business.
inline bool wait_for_process_end(pid_t pid, std::chrono::milliseconds timeout) {
  TestFd pidfd = open_pidfd(pid);
  if (!pidfd.valid()) return true;
  return wait_readable({pidfd.get()}, timeout);
}

// Reports files created, written or moved into one folder, and the folder
// itself appearing in its parent when it does not exist yet.
class FolderWatch {
 public:
  explicit FolderWatch(std::filesystem::path folder)
      : folder_(std::move(folder)), fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    ::inotify_add_watch(fd_.get(), folder_.parent_path().c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
    watch_folder();
  }
  [[nodiscard]] int fd() const { return fd_.get(); }
  // Reads the pending events; call after fd() was readable, then check again.
  void drain() {
    char buffer[4096];
    while (::read(fd_.get(), buffer, sizeof buffer) > 0) {
    }
    watch_folder();
  }

 private:
  void watch_folder() {
    if (!watching_) {
      watching_ = ::inotify_add_watch(fd_.get(), folder_.c_str(), IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO) >= 0;
    }
  }

  std::filesystem::path folder_;
  TestFd fd_;
  bool watching_ = false;
};

// Waits until the text of `file` satisfies `done`, woken by each file made,
// written or moved into its folder; the limit only ends a hang. The text last
// read ("" while the file is missing). A writer that makes the file before it
// writes, as the stand-in CLIs do, is waited for until its text is there.
template <class Done>
std::string wait_for_file_text(const std::filesystem::path& file, Done&& done,
                               std::chrono::milliseconds hang_limit = std::chrono::minutes(1)) {
  FolderWatch watch(file.parent_path());
  const auto deadline = std::chrono::steady_clock::now() + hang_limit;
  for (;;) {
    // Read after the watch is set, so a write before it is seen here.
    std::string text = read_text_file(file);
    if (done(std::as_const(text))) return text;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !wait_readable({watch.fd()}, left)) return text;
    watch.drain();
  }
}

}  // namespace qz::testing
