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
  // Asynchronous commands whose first step is blocking work: the task starts
  // on a blocking-pool thread and does that work there, in place, rather
  // than starting on the runtime and handing the work on to the pool.
  bool starts_on_blocking_pool = false;
};

}  // namespace qz::ipc
