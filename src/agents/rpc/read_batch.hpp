#pragma once
// ReadBatch: the lines that one read of an agent's output completed, handed
// on as one batch.
//
// While a ReadBatch lives on a thread, a wake-up of the next stage asked for
// there with wake_after_read() waits until it ends, so a stage behind the
// reader (a notification worker, a drain task) wakes once for everything the
// read gave instead of once for each line, and takes it all at once. Without
// an open batch (a caller that is not a reader) the wake-up runs at once.
//
// The readers of the JSON-RPC pumps open one around the lines of each read;
// nothing may suspend or wait inside it. A coroutine closes it before its
// next co_await: the runtime may resume it on another thread, and a batch
// that ends on another thread than the one that opened it, or while a batch
// opened inside it is still open, is a panic (which ends the process, as a
// destructor cannot unwind).

#include <functional>
#include <thread>
#include <vector>

namespace qz::agents::rpc {

class ReadBatch {
 public:
  ReadBatch();
  // Runs the wake-ups asked for inside it, in the order they were asked for.
  ~ReadBatch();
  ReadBatch(const ReadBatch&) = delete;
  ReadBatch& operator=(const ReadBatch&) = delete;

 private:
  friend void wake_after_read(std::move_only_function<void()> wake);
  std::vector<std::move_only_function<void()>> wakes_;
  ReadBatch* outer_ = nullptr;
  std::thread::id opened_on_ = std::this_thread::get_id();
};

// Runs `wake` when the innermost read batch open on this thread ends, or now
// when there is none. `wake` must not wait.
void wake_after_read(std::move_only_function<void()> wake);

}  // namespace qz::agents::rpc
