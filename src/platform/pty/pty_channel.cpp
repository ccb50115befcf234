/*
 * Moves bytes between a terminal's master and its users, with the reading thread doing all the
 * terminal I/O. Callers change the queue or the stop flag under the mutex, then write the eventfd;
 * the reader wakes, loops and looks at that state again. Each pass of the reader checks for a
 * stop, flushes input, tries a read and polls only when nothing was there.
 */
#include "platform/pty/pty_channel.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace qz::pty {

Result<std::shared_ptr<PtyChannel>, IoError> PtyChannel::create(fs::UniqueFd master, std::size_t input_limit) {
  fs::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return fail(IoError::from_errno(errno));
  return std::make_shared<PtyChannel>(std::move(master), std::move(wake), input_limit);
}

void PtyChannel::wake() const {
  const std::uint64_t one = 1;
  // The result can be ignored: a full counter refuses the write, but is already readable and wakes
  // the reader anyway.
  [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
}

InputQueued PtyChannel::queue_input(std::string_view data) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return InputQueued::kClosed;
    if (data.empty()) return InputQueued::kQueued;
    // Only unwritten bytes count: with a limit of 10, 8 bytes held and 3 of them written, 5 more
    // fit and 6 are refused.
    if (input_.size() - input_start_ + data.size() > input_limit_) return InputQueued::kFull;
    input_.append(data);
  }
  wake();
  return InputQueued::kQueued;
}

Result<void, IoError> PtyChannel::resize(PtySize size) {
  std::lock_guard lock(mutex_);
  if (!master_) return fail(IoError::from_errno(EBADF));
  return resize_pseudo_terminal(master_.get(), size);
}

void PtyChannel::stop() {
  {
    std::lock_guard lock(mutex_);
    // Set before the wake, so the reader it rouses finds the flag.
    stopped_ = true;
  }
  wake();
}

int PtyChannel::flush_input_locked() {
  while (input_start_ < input_.size()) {
    const ssize_t written = ::write(master_.get(), input_.data() + input_start_, input_.size() - input_start_);
    if (written < 0) {
      if (errno == EINTR) continue;
      // On EAGAIN input_start_ stays at the first unwritten byte, where the next flush resumes.
      return errno == EAGAIN ? 0 : errno;
    }
    input_start_ += static_cast<std::size_t>(written);
  }
  input_.clear();
  input_start_ = 0;
  return 0;
}

PtyRead PtyChannel::read(std::span<char> buffer) {
  while (true) {
    bool input_waiting = false;
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return {.kind = PtyRead::kStopped, .size = 0, .error = IoError::custom("")};
      if (!master_) return {.kind = PtyRead::kError, .size = 0, .error = IoError::from_errno(EBADF)};
      // A terminal that refuses input (EIO once its side closed) shows that
      // on the read below; the queue is then dropped with the channel.
      if (flush_input_locked() != 0) {
        input_.clear();
        input_start_ = 0;
      }
      input_waiting = input_start_ < input_.size();
    }
    // Read without the lock, so callers are not held up; the descriptor stays open because only
    // this thread may close it.
    const ssize_t got = ::read(master_.get(), buffer.data(), buffer.size());
    if (got > 0) return {.kind = PtyRead::kData, .size = static_cast<std::size_t>(got), .error = IoError::custom("")};
    if (got == 0 || errno == EIO) return {.kind = PtyRead::kEnd, .size = 0, .error = IoError::custom("")};
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return {.kind = PtyRead::kError, .size = 0, .error = IoError::from_errno(errno)};
    // POLLOUT is asked for only while input waits; a writable terminal would otherwise end every
    // poll at once and spin the loop.
    pollfd watched[2] = {{master_.get(), static_cast<short>(POLLIN | (input_waiting ? POLLOUT : 0)), 0},
                         {wake_.get(), POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0 && errno != EINTR) {
      return {.kind = PtyRead::kError, .size = 0, .error = IoError::from_errno(errno)};
    }
    if ((watched[1].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      // One read resets the counter, however many wakes were added. The state is checked after
      // this, so a later wake still ends the next poll.
      [[maybe_unused]] auto drained = ::read(wake_.get(), &count, sizeof count);
    }
  }
}

void PtyChannel::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  master_.reset();
  input_.clear();
  input_start_ = 0;
}

}  // namespace qz::pty
