#pragma once
// The application's side of one pseudo-terminal: its master end, shared by
// the one thread that reads it (and writes queued input into it) and the
// callers that queue input, resize or stop it.
//
// Input never blocks its caller: it is queued (bounded) and written by the
// reading thread whenever the terminal accepts more, so a program that does
// not read its input fills the queue, not a caller's wait. Closing another
// descriptor of the master does not wake a blocked read, so the reader waits
// on the master and a wake descriptor together; stop() and queued input
// write the wake descriptor.
//
//   auto channel = PtyChannel::create(std::move(terminal.master));
//   // reading thread:
//   while (true) { auto got = (*channel)->read(buffer); if (got.kind != PtyRead::kData) break; ... }
//   (*channel)->close();

#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "core/io_error.hpp"
#include "core/result.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/pty/pseudo_terminal.hpp"

namespace qz::pty {

struct PtyRead {
  enum Kind : std::uint8_t {
    kData,     // `size` bytes were read
    kEnd,      // the child's side closed (EIO, or 0 bytes)
    kError,    // another read or poll failure: `error`
    kStopped,  // stop() was called
  };
  Kind kind = kData;
  std::size_t size = 0;
  IoError error = IoError::custom("");
};

enum class InputQueued : std::uint8_t { kQueued, kFull, kClosed };

class PtyChannel {
 public:
  // Queued input beyond this many bytes is refused.
  static constexpr std::size_t kDefaultInputLimit = std::size_t{1} << 20;

  // Takes the (non-blocking) master; fails with eventfd's error.
  static Result<std::shared_ptr<PtyChannel>, IoError> create(fs::UniqueFd master,
                                                             std::size_t input_limit = kDefaultInputLimit);

  // Appends to the input queue and wakes the reader. An empty text queues
  // nothing. kFull when the queue would exceed its limit (nothing queued),
  // kClosed once the master is closed.
  InputQueued queue_input(std::string_view data);
  // EBADF once closed.
  Result<void, IoError> resize(PtySize size);
  // The next read (or the one under way) answers kStopped.
  void stop();

  // Blocking; only the reading thread. Writes queued input while it waits.
  PtyRead read(std::span<char> buffer);
  // Closes the master (the child's session loses its terminal) and drops
  // queued input. Only the reading thread, after its last read.
  void close();

  PtyChannel(fs::UniqueFd master, fs::UniqueFd wake, std::size_t input_limit)
      : master_(std::move(master)), wake_(std::move(wake)), input_limit_(input_limit) {}

 private:
  void wake() const;
  // Writes what the terminal accepts now; errno of a failed write, else 0.
  int flush_input_locked();

  mutable std::mutex mutex_;
  fs::UniqueFd master_;  // guarded by mutex_ for closing and resizing
  fs::UniqueFd wake_;
  std::string input_;            // guarded by mutex_
  std::size_t input_start_ = 0;  // guarded by mutex_: bytes of input_ already written
  std::size_t input_limit_;
  bool stopped_ = false;  // guarded by mutex_
  bool closed_ = false;   // guarded by mutex_
};

}  // namespace qz::pty
