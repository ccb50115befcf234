/*
 * Settles a call at most once, over a channel that copies of the reply share.
 */
#include "ipc/ipc_call.hpp"

#include <atomic>

#include "core/panic/panic.hpp"

namespace qz::ipc {

struct IpcReply::Channel {
  std::atomic<bool> answered{false};
  Callback callback;
};

IpcReply::IpcReply(Callback callback) : channel_(std::make_shared<Channel>()) {
  channel_->callback = std::move(callback);
}

void IpcReply::answer(CommandOutcome outcome) const {
  // The atomic exchange lets one of several racing threads through; the others panic before
  // touching the callback.
  if (channel_->answered.exchange(true)) QZ_PANIC("IPC reply answered twice");
  auto callback = std::move(channel_->callback);
  if (callback) callback(std::move(outcome));
}

bool IpcReply::is_answered() const { return channel_->answered.load(); }

}  // namespace qz::ipc
