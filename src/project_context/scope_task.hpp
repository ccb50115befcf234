#pragma once
// The runtime task of one active scope: it owns the workspace's watcher,
// runs the bootstrap pass once, then loops: it resolves the watcher's
// batches into file_change jobs, turns lost events into one idle reconcile,
// restarts a lost watcher with back-off (5 s doubling to 300 s, only while
// background work may run), runs the workspace's due jobs when the governor
// lets it, polls HEAD every 30 s, asks for an idle reconcile every 5 (or 15)
// minutes and schedules the project's maintenance. It ends on its stop
// token (a child of the scope's and the manager's tokens).

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "core/sync/cancellation_token.hpp"
#include "core/sync/notify.hpp"
#include "platform/watch/tree_watcher.hpp"
#include "project_context/context_manager.hpp"
#include "project_context/watch/project_watch.hpp"

namespace qz::project_context {

inline constexpr std::size_t kWatchChannelCapacity = 128;
inline constexpr std::chrono::milliseconds kScopeLoopBase{250};
inline constexpr std::chrono::seconds kHeadPollInterval{30};

// The bounded channel from a watcher's handler to its scope task; sending
// never waits.
class WatchChannel final : public ChangedPathSender {
 public:
  explicit WatchChannel(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}
  TrySendOutcome try_send(ChangedPathBatch batch) override;
  std::optional<ChangedPathBatch> try_receive();
  void close();
  [[nodiscard]] std::size_t size() const;
  // Moves on every message sent.
  sync::EventCount arrivals;

 private:
  mutable std::mutex mutex_;
  std::deque<ChangedPathBatch> queue_;
  std::size_t capacity_;
  bool closed_ = false;
};

// The restart delay after the n-th consecutive watcher failure (n >= 1).
[[nodiscard]] std::chrono::seconds watcher_backoff(std::uint32_t failures);

// A watcher event as the project's event handler reads it.
[[nodiscard]] WatchNotification to_watch_notification(const watch::TreeEvent& event);

// Folders of the built-in exclusions are not watched. The user's globs are
// applied to each change as it is queued, under the settings of that moment,
// so a glob taken out while the scope runs lets its folders' changes through.
[[nodiscard]] watch::ExcludedDirectory watch_exclusions();

boost::asio::awaitable<void> run_scope_task(std::shared_ptr<ContextManager> manager, ContextScope scope,
                                            sync::CancellationToken stop);

}  // namespace qz::project_context
