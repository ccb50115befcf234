#pragma once
// How an exit monitor waits for its agent child without polling: it sleeps
// on the child's pidfd, which becomes readable the moment the child ends,
// and on a release token, which is cancelled the moment the session side
// lets go of the child. An idle session therefore costs no timer and no
// wake-up, and an end is seen at once.
//
//   auto shared = share_child_slot(std::move(owned.child));
//   session_parts.child = shared.holders;                 // the session and its tasks
//   monitor_inputs.child = shared.monitor;                // counted as no holder
//   auto watched = co_await watch_shared_child(monitor_inputs.child.slot, monitor_inputs.child.released);
//
// Everything here is callable from any thread; the watch runs on the calling
// coroutine's executor.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agents/process/owned_child.hpp"
#include "core/sync/cancellation_token.hpp"

namespace qz::agents {

// A pointer to `object` for holders whose going a watcher must learn of:
// when the last copy of the returned pointer (or of anything made from it) is
// dropped, `released` is cancelled, on the thread that dropped it. The
// caller's own `object` is none of those copies: a watcher keeps the object
// alive through it without counting as a holder.
template <class T>
[[nodiscard]] std::shared_ptr<T> share_with_release_signal(std::shared_ptr<T> object,
                                                           sync::CancellationToken released) {
  class Holders {
   public:
    Holders(std::shared_ptr<T> object, sync::CancellationToken released)
        : object_(std::move(object)), released_(std::move(released)) {}
    Holders(const Holders&) = delete;
    Holders& operator=(const Holders&) = delete;
    ~Holders() { released_.cancel(); }

   private:
    std::shared_ptr<T> object_;
    sync::CancellationToken released_;
  };
  auto holders = std::make_shared<Holders>(object, std::move(released));
  return std::shared_ptr<T>(std::move(holders), object.get());
}

// The exit monitor's own hold on a child slot.
struct MonitoredChildSlot {
  ChildSlot slot;
  // Cancelled once every holder other than the monitor has let go.
  sync::CancellationToken released;
};

struct SharedChildSlot {
  // For the session and everything it hands the slot to.
  ChildSlot holders;
  MonitoredChildSlot monitor;
};

// A new slot holding `child`, shared between the session side and its monitor.
[[nodiscard]] SharedChildSlot share_child_slot(process::ChildProcess child);

enum class ChildWatchEnd {
  kTakenElsewhere,  // the slot was empty: whoever took the child owns its end
  kExited,          // the child ended on its own and was reaped
  kUninspectable,   // checking the child failed; `taken` holds it
  kOrphaned,        // `released`, and the child still ran 200 ms later; `taken` holds it
};

struct ChildWatchResult {
  ChildWatchEnd end = ChildWatchEnd::kTakenElsewhere;
  // kExited: the exit code, none for an end by a signal.
  std::optional<std::int32_t> exit_code = std::nullopt;
  // kUninspectable, kOrphaned: the child, out of the slot, for the monitor to end.
  std::optional<process::ChildProcess> taken = std::nullopt;
  // kUninspectable: why the check failed.
  std::string error = {};
};

// Checks the child at once, then again each time its pidfd becomes readable
// or `released` is cancelled, until one of the ends above; the slot is left
// empty for every end. The slot's lock is held only for each check, never
// across a wait. Only when the pidfd cannot be watched (no descriptor left)
// does it fall back to checking every `fallback_poll`.
boost::asio::awaitable<ChildWatchResult> watch_shared_child(ChildSlot slot, sync::CancellationToken released,
                                                            std::chrono::milliseconds fallback_poll);

}  // namespace qz::agents
