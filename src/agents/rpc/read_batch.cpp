#include "agents/rpc/read_batch.hpp"

#include <utility>

#include "core/panic/panic.hpp"

namespace qz::agents::rpc {

namespace {

// The batch open on this thread, innermost first through `outer_`.
//
// Read and written only by the three functions below, which are never
// inlined: the pumps' reader coroutine opens a batch after each co_await,
// and a thread_local's address taken inside a coroutine body may be kept
// across a suspension and used on the thread that resumes it.
thread_local ReadBatch* open_read_batch = nullptr;

}  // namespace

[[gnu::noinline]] ReadBatch::ReadBatch() : outer_(open_read_batch) { open_read_batch = this; }

[[gnu::noinline]] ReadBatch::~ReadBatch() {
  if (std::this_thread::get_id() != opened_on_) {
    QZ_PANIC("a read batch ended on another thread than the one that opened it (held across a co_await?)");
  }
  if (open_read_batch != this) QZ_PANIC("a read batch ended while a batch opened inside it was still open");
  open_read_batch = outer_;
  // A wake-up may ask for another: that one runs at once (or in an outer batch).
  for (auto& wake : wakes_) wake();
}

[[gnu::noinline]] void wake_after_read(std::move_only_function<void()> wake) {
  if (open_read_batch == nullptr) {
    wake();
    return;
  }
  open_read_batch->wakes_.push_back(std::move(wake));
}

}  // namespace qz::agents::rpc
