#pragma once
// A second process that holds an exclusive lock on a file (a flock, or an
// open-file-description lock) until told to let go, for tests of code that
// must wait for or keep away from another holder. Also a wait
// for this process to have a file open (the event that shows a waiter has
// started polling), bounded so a broken test fails instead of hanging.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace qz::testing {

enum class HeldLock { kFlock, kOpenFileDescription };

class LockHolderProcess {
 public:
  // Returns once the child holds the lock.
  explicit LockHolderProcess(const std::filesystem::path& file, HeldLock kind = HeldLock::kFlock) {
    int ready[2];
    int release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string path = file.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and _exit. The parent's
      // pipe ends go first, or closing its end would never end the read.
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) ::_exit(1);
      struct flock range {};
      range.l_type = F_WRLCK;
      range.l_whence = SEEK_SET;
      const int locked = kind == HeldLock::kFlock ? ::flock(fd, LOCK_EX) : ::fcntl(fd, F_OFD_SETLKW, &range);
      if (locked != 0) ::_exit(1);
      char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
      (void)::read(release[0], &byte, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_fd_ = release[1];
    char byte = 0;
    const bool held = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!held) throw std::runtime_error("the lock holder did not take the lock");
  }
  ~LockHolderProcess() { let_go(); }
  LockHolderProcess(const LockHolderProcess&) = delete;
  LockHolderProcess& operator=(const LockHolderProcess&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }

  // Ends the child (its descriptor, and with it the lock, goes away).
  void let_go() {
    if (release_fd_ < 0) return;
    ::close(release_fd_);
    release_fd_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
};

// Whether some descriptor of this process refers to `file`.
inline bool this_process_has_open(const std::filesystem::path& file) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code ignored;
    if (std::filesystem::read_symlink(entry.path(), ignored) == file) return true;
  }
  return false;
}

// Waits (at most 20 s) until this process has `file` open.
inline void wait_until_this_process_opens(const std::filesystem::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!this_process_has_open(file)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "nothing opened " << file;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace qz::testing
