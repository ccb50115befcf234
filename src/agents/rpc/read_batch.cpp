#include "agents/rpc/read_batch.hpp"

#include <utility>

namespace qz::agents::rpc {

namespace {

// The batch open on this thread, innermost first through `outer_`.
thread_local ReadBatch* open_read_batch = nullptr;

}  // namespace

ReadBatch::ReadBatch() : outer_(open_read_batch) { open_read_batch = this; }

ReadBatch::~ReadBatch() {
  open_read_batch = outer_;
  // A wake-up may ask for another: that one runs at once (or in an outer batch).
  for (auto& wake : wakes_) wake();
}

void wake_after_read(std::move_only_function<void()> wake) {
  if (open_read_batch == nullptr) {
    wake();
    return;
  }
  open_read_batch->wakes_.push_back(std::move(wake));
}

}  // namespace qz::agents::rpc
