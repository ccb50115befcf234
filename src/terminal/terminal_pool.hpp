#pragma once
// TerminalPool: the integrated terminals of all sessions (and the preview's
// dev-server terminals), registered as managed state at start-up, empty.
// Each table has its own asynchronous lock.
//
// Lock order: `session_shutdowns` alone (one look-up or insert, released at
// once), then a session's shutdown record lock (held by a session shutdown
// across its whole run, and by a terminal creation), then
// `session_terminals`, `terminals`, `terminal_workdirs`, in this order
// (only a creation holds the three together, from its limit check until its
// entry is in place; every other holder takes one at a time, for one table
// operation). All come after every lock of AppState and after the worktree
// lifecycle lock. No holder emits, waits for a process, or does terminal I/O.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "agents/process/ownership_record.hpp"
#include "core/app_error.hpp"
#include "core/result.hpp"
#include "core/sync/async_guarded.hpp"
#include "core/sync/async_mutex.hpp"
#include "core/sync/join_handle.hpp"
#include "platform/shell/application_handle.hpp"
#include "terminal/build/build_registry.hpp"

namespace qz::pty {
class PtyChannel;
}

namespace qz::terminal {

// The owned process group of a terminal: 0 live, unclaimed; 1 claimed by a
// close; 2 released (its end proven and its record settled). 2 is final.
enum class GroupState : std::uint8_t { kLive = 0, kClaimed = 1, kReleased = 2 };

// One session's terminal shutdown record: never removed once made.
struct SessionShutdownRecord {
  // Guards nothing; held by an armed shutdown guard and by a creation.
  sync::AsyncMutex lock;
  // Raised when a guard is armed and again when it is dropped.
  std::atomic<std::uint64_t> generation{0};
  std::atomic<bool> active{false};
};

// The value of `terminals`.
struct TerminalRecord {
  // Kills the shell (not its group) independently of the reader's child handle.
  using Killer = std::function<void()>;

  // Held weakly: the pool is managed state of the application it names.
  shell::WeakApplicationHandle app;
  std::string session_id;
  // The group's durable ownership record; absent when the group is not owned.
  std::optional<agents::PersistedProcessRecord> group_registration;
  std::optional<std::uint32_t> pid;
  std::shared_ptr<std::atomic<bool>> shutdown_requested = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint8_t>> group_state = std::make_shared<std::atomic<std::uint8_t>>(0);
  // The input side and the resize side of the terminal (one channel); each is
  // let go by a close, after which input or resizing is refused.
  std::shared_ptr<pty::PtyChannel> writer;
  std::shared_ptr<pty::PtyChannel> master;
  // Stops the reader's loop; taken and fired once by a close.
  std::function<void()> stop_signal;
  Killer killer;
  // Present until a wait saw it end.
  std::optional<sync::JoinHandle<void>> reader_task;
  bool is_dev_server = false;
};

// How long a close waits; the defaults are the product's.
struct TerminalShutdownTimings {
  std::chrono::milliseconds grace{500};
  std::chrono::milliseconds pause_before_kill{500};
  std::chrono::milliseconds group_reap{2000};
  std::chrono::milliseconds child_reap_first{500};
  std::chrono::milliseconds child_reap_after_kill{2000};
  // A member killed a moment before the release may not have ended yet (on
  // a busy machine, many moments): the release looks again this long, this
  // often, before it calls the group still running.
  std::chrono::milliseconds release_recheck_window{2000};
  std::chrono::milliseconds release_recheck_interval{20};
};

class TerminalPool {
 public:
  // Session id -> its shutdown record.
  sync::AsyncGuarded<std::unordered_map<std::string, std::shared_ptr<SessionShutdownRecord>>> session_shutdowns;
  // Session id -> the ids of its terminals, in creation order. A list left
  // empty by closes stays.
  sync::AsyncGuarded<std::unordered_map<std::string, std::vector<std::string>>> session_terminals;
  // Terminal id -> its record; out of the table while a close works on it.
  sync::AsyncGuarded<std::unordered_map<std::string, std::shared_ptr<TerminalRecord>>> terminals;
  // Terminal id -> its canonical working directory; removed only by a
  // successful close, last.
  sync::AsyncGuarded<std::unordered_map<std::string, std::string>> terminal_workdirs;

  TerminalShutdownTimings shutdown_timings;

  // The session builds, kept with the terminals: both are the writers a
  // session close stops and the checkout guards ask about. Shared with the
  // run tasks, which may outlive a command.
  std::shared_ptr<BuildRegistry> builds = std::make_shared<BuildRegistry>();
};

// The session's shutdown record, made on first use.
boost::asio::awaitable<std::shared_ptr<SessionShutdownRecord>> get_or_create_shutdown_record(TerminalPool& pool,
                                                                                             std::string session_id);

// Every terminal the pool knows of (ids of all three terminal tables, sorted
// by their bytes), stopped together for the exit (stop_terminals).
boost::asio::awaitable<Result<void>> shutdown_all_terminals(TerminalPool& pool);

}  // namespace qz::terminal
