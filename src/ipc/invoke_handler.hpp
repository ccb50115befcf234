#pragma once
// invoke_handler: the one door from the interface into the core.
//
// Called on the main thread for each IPC call. Returns false (releasing the
// call unanswered) when the name is not in the table; the shell then rejects
// it with unknown_command_text(name). Otherwise the call belongs to its
// command: a synchronous command runs and answers before this returns; an
// asynchronous one is spawned detached on `runtime` and answers later (one
// started in place takes its first step before this returns, and may have
// answered by then).

#include <boost/asio/any_io_executor.hpp>

#include "ipc/command_table.hpp"

namespace qz::ipc {

bool invoke_handler(const CommandTable& table, const boost::asio::any_io_executor& runtime, IpcCall call);

// Spawns a command's task on the runtime, detached, and answers `reply` with
// its outcome when it ends. `start` says where its first step is taken: on
// the runtime or a blocking-pool thread, returning at once, or on this
// thread, returning once the task first waits or has ended.
void spawn_command_task(const boost::asio::any_io_executor& runtime, IpcReply reply, CommandTask task,
                        TaskStart start);

}  // namespace qz::ipc
