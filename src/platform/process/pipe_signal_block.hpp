#pragma once
// PipeSignalBlock: while it lives, SIGPIPE is blocked on the calling thread,
// and one raised by a broken pipe is taken back when it ends, so writing to a
// child that went away is an EPIPE, not a signal that ends the application.
// For the threads that write a child's standard input.

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cerrno>

namespace qz::process {

class PipeSignalBlock {
 public:
  PipeSignalBlock() {
    sigemptyset(&pipe_signal_);
    sigaddset(&pipe_signal_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal_, &previous_);
  }
  ~PipeSignalBlock() {
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_signal_, nullptr, &no_wait) >= 0 || errno == EINTR) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  PipeSignalBlock(const PipeSignalBlock&) = delete;
  PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;

 private:
  sigset_t pipe_signal_{};
  sigset_t previous_{};
};

}  // namespace qz::process
