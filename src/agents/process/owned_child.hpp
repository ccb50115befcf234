#pragma once
// Owned children of the agent spawners: started contained, recorded, then
// released; ended through their session ("job") and their ownership record,
// whose removal needs proof that the whole tree is gone.
//
//   QZ_TRY(auto owned, start_owned_child(options, OwnedProcessKind::kClaudeSession, session_id, workspace,
//                                        "claude registration"));           // blocking: blocking pool
//   ...
//   bool proven = co_await kill_agent_process_tree(owned.child, "process", owned.registration, owned.job);
//
// The asynchronous operations answer true when the child's exit was
// collected and, for a group kind, its tree was proven gone and its record
// retired; false when something could not be proven (the record is then
// retained for the exit clean-up or the next start). Every failure is
// logged under quillarbor_lib::agents with the caller's label in brackets.
// Their /proc and file work runs on the blocking pool; their waits watch
// the child's pidfd. The child must outlive the call.
//
// The ends of one record that this process runs (an exit monitor settling a
// child that exited, a teardown ending the same record, a terminal's reader
// releasing the group of a shell that exited while a close claims it) take
// turns, in arrival order (RecordEndTurn): the later one waits, then looks at
// the record afresh, so one process never finds its own claim taken and
// retains a record as if another instance reconciled it. Other processes meet
// only the record's claim.

#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "agents/process/ownership_record.hpp"
#include "core/result.hpp"
#include "core/sync/async_guarded.hpp"
#include "core/sync/fifo_mutex.hpp"
#include "core/sync/join_handle.hpp"
#include "platform/process/child_process.hpp"
#include "platform/process/contained_spawn.hpp"

namespace qz::agents {

// One end's turn on a record of this process: held from before the end takes
// the record's claim until it has let go of it.
class RecordEndTurn {
 public:
  static boost::asio::awaitable<RecordEndTurn> take(const std::string& record_id);
  RecordEndTurn(RecordEndTurn&& other) noexcept : guard_(std::exchange(other.guard_, std::nullopt)) {}
  RecordEndTurn& operator=(RecordEndTurn&&) = delete;
  RecordEndTurn(const RecordEndTurn&) = delete;
  RecordEndTurn& operator=(const RecordEndTurn&) = delete;
  ~RecordEndTurn();

 private:
  explicit RecordEndTurn(sync::KeyedFifoLocks::Guard guard) : guard_(std::move(guard)) {}
  static sync::KeyedFifoLocks& turns();
  std::optional<sync::KeyedFifoLocks::Guard> guard_;
};

// The containment of a child: the session its root leads and the mark its
// tree carries (the id of its ownership record; empty for a tree started
// without one). Empty when the child was never contained.
struct ProcessJob {
  pid_t leader = 0;
  std::string mark = {};
};

// A tree mark for a child about to be started (ContainedSpawnOptions::
// tree_mark): register_spawned_child records the child under it, so the
// record's id is what every process of the tree carries.
[[nodiscard]] std::string new_tree_mark();

// SIGKILLs the session and every process carrying its mark, and proves them
// gone (50 checks, 10 ms apart); the proven end is remembered for the later
// checks of the same record (ended_trees.hpp). An empty job succeeds at once.
// Blocking.
Result<void, std::string> terminate_process_job(const ProcessJob& job);

// terminate_process_job on the blocking pool, for an exit monitor: a task
// the pool could not run is reported as the error too.
boost::asio::awaitable<Result<void, std::string>> end_process_job(std::shared_ptr<const ProcessJob> job);

struct OwnedChild {
  process::ChildProcess child;
  PersistedProcessRecord registration;
  ProcessJob job;
  fs::UniqueFd stdin_pipe;
  fs::UniqueFd stdout_pipe;
  fs::UniqueFd stderr_pipe;
};

// Registers a held child (register_process_ownership), under its tree mark
// when it was given one. On failure the child is ended before it runs and
// the text is "could not persist ownership for spawned PID <pid>: <error>".
// Blocking.
Result<PersistedProcessRecord, std::string> register_spawned_child(process::HeldChild& child, OwnedProcessKind kind,
                                                                   std::string_view session_id,
                                                                   std::string_view workspace_path);

// spawn_held, register_spawned_child, release: the whole contained start,
// with a fresh tree mark unless the options carry one.
// Fails with the spawn's error text, the registration's, or "could not
// start <program>: <error>" when exec failed (its record is retired).
Result<OwnedChild, std::string> start_owned_child(const process::ContainedSpawnOptions& options, OwnedProcessKind kind,
                                                  std::string_view session_id, std::string_view workspace_path);

struct OwnedShutdownTimings {
  std::chrono::milliseconds grace{500};
  std::chrono::milliseconds pause_before_kill{500};
  std::chrono::milliseconds reap_limit{5000};
  std::chrono::milliseconds recheck_window{2000};
  std::chrono::milliseconds recheck_interval{20};
};

boost::asio::awaitable<bool> kill_and_reap_direct_child(process::ChildProcess& child, std::string label,
                                                        OwnedShutdownTimings timings = {});
// Records are passed by reference (null: no registration) and copied before
// the first suspension.
//
// `child` may be null (the child was reaped elsewhere).
boost::asio::awaitable<bool> shutdown_owned_group(process::ChildProcess* child, std::string label,
                                                  const PersistedProcessRecord* registration,
                                                  OwnedShutdownTimings timings = {});
boost::asio::awaitable<bool> reap_owned_child(process::ChildProcess& child, std::string label,
                                              const PersistedProcessRecord* registration,
                                              OwnedShutdownTimings timings = {});
// For a child that exited by itself and was reaped.
boost::asio::awaitable<bool> settle_reaped_child(const PersistedProcessRecord& registration, std::string label,
                                                 OwnedShutdownTimings timings = {});
boost::asio::awaitable<bool> kill_agent_process_tree(process::ChildProcess& child, std::string label,
                                                     const PersistedProcessRecord& registration, ProcessJob job,
                                                     OwnedShutdownTimings timings = {});

// A child shared with its I/O tasks: whoever takes it out of the slot reaps it.
using ChildSlot = std::shared_ptr<sync::AsyncGuarded<std::optional<process::ChildProcess>>>;

boost::asio::awaitable<bool> reap_shared_child_with_receipt(ChildSlot slot, const PersistedProcessRecord& registration,
                                                            std::string label, OwnedShutdownTimings timings = {});
boost::asio::awaitable<void> reap_shared_child(ChildSlot slot, std::string label);

// A clean-up task running on its own, independent of whoever started it.
class DetachedCleanup {
 public:
  DetachedCleanup(std::string label, sync::JoinHandle<bool> task, std::uint32_t pid)
      : label(std::move(label)), task(std::move(task)), pid(pid) {}

  std::string label;
  sync::JoinHandle<bool> task;
  std::uint32_t pid = 0;
};

// Starts: terminate the job, then reap the shared child with its receipt.
// Logs "[<label>] process-tree termination could not be proved; retaining
// receipt for PID <pid>: <error>" when the job cannot be ended.
DetachedCleanup spawn_detached_cleanup(const boost::asio::any_io_executor& executor, ChildSlot slot,
                                       std::shared_ptr<const PersistedProcessRecord> registration,
                                       std::shared_ptr<const ProcessJob> job, std::string label,
                                       OwnedShutdownTimings timings = {});
// The task's truth value; false (with "[<label>] detached cleanup task for
// PID <pid> failed: <error>") when it panicked or was cancelled.
boost::asio::awaitable<bool> await_detached_cleanup(DetachedCleanup cleanup);

}  // namespace qz::agents
