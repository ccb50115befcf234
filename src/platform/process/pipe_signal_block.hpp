#pragma once
// PipeSignalBlock: while it lives, SIGPIPE is blocked on the calling thread,
// and one raised by a broken pipe is taken back when it ends, so writing to a
// child that went away is an EPIPE, not a signal that ends the application.
// For the threads that write a child's standard input.
//
// An application that ignores SIGPIPE for its whole life says so once at its
// start (ignore_pipe_signal_for_process): every such write is then an EPIPE
// on any thread, and a block costs no system call. Children do not inherit
// the ignored signal: every spawn sets each signal back to its default.

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>

namespace qz::process {

namespace pipe_signal_detail {
inline std::atomic<bool> ignored_for_process{false};
}  // namespace pipe_signal_detail

// SIGPIPE ignored for the rest of the process's life; true once it is. Called
// at the application's start, before any thread that writes to a child runs;
// nothing may set a handler for SIGPIPE afterwards.
inline bool ignore_pipe_signal_for_process() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (::sigaction(SIGPIPE, &ignore, nullptr) != 0) return false;
  pipe_signal_detail::ignored_for_process.store(true, std::memory_order_release);
  return true;
}

class PipeSignalBlock {
 public:
  PipeSignalBlock() : active_(!pipe_signal_detail::ignored_for_process.load(std::memory_order_acquire)) {
    if (!active_) return;
    sigemptyset(&pipe_signal_);
    sigaddset(&pipe_signal_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal_, &previous_);
  }
  ~PipeSignalBlock() {
    if (!active_) return;
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_signal_, nullptr, &no_wait) >= 0 || errno == EINTR) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  PipeSignalBlock(const PipeSignalBlock&) = delete;
  PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;

 private:
  bool active_;
  sigset_t pipe_signal_{};
  sigset_t previous_{};
};

}  // namespace qz::process
