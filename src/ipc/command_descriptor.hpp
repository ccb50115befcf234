#pragma once
// CommandDescriptor: one row of the command table: the IPC name, the
// subsystem that owns it, how it runs, and its adapter.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>

#include "ipc/ipc_call.hpp"

namespace qz::ipc {

enum class CommandMode {
  kSynchronous,   // runs on the main thread before invoke_handler returns
  kAsynchronous,  // runs as a task on the async runtime and answers later
};

// The task of an asynchronous command: extracts, runs, and yields the outcome.
using CommandTask = boost::asio::awaitable<CommandOutcome>;

// Where an asynchronous command's task takes its first step.
enum class TaskStart {
  kOnRuntime,  // a runtime worker, as every task of the runtime
  // A blocking-pool thread, for a task whose first step is blocking work: it
  // does that work there, in place, rather than starting on the runtime and
  // handing the work on to the pool.
  kOnBlockingPool,
  // The calling (main) thread, for a task whose first step waits for nothing
  // when nothing it needs is taken: its first slice runs before
  // invoke_handler returns; whatever it would wait for goes elsewhere.
  kInPlace,
};

struct CommandDescriptor {
  std::string name;
  int subsystem = 0;
  CommandMode mode = CommandMode::kAsynchronous;
  // False for the few commands without any parameter: their task never sees
  // the message, so any payload (even bytes) is ignored.
  bool takes_parameters = true;
  // Synchronous commands: runs the whole call and answers its reply.
  std::function<void(IpcCall&&)> run_sync;
  // Asynchronous commands: builds the (lazily started) task from the message.
  std::function<CommandTask(IpcMessage&&)> make_task;
  // Asynchronous commands: where the task takes its first step.
  TaskStart task_start = TaskStart::kOnRuntime;
};

}  // namespace qz::ipc
