#pragma once
// CommandBinding: a handler bound to its command name and parameters (built
// by ipc::command in ipc/command.hpp), not yet placed in a table.
// CommandTable::bind gives it the subsystem and mode of its list row.

#include <functional>
#include <string>

#include "ipc/command_descriptor.hpp"

namespace qz::ipc {

struct CommandBinding {
  std::string name;
  // Follows from the handler's return type.
  CommandMode kind = CommandMode::kAsynchronous;
  std::function<void(IpcCall&&)> run_sync;             // synchronous handlers
  std::function<CommandTask(IpcMessage&&)> make_task;  // asynchronous handlers
  // Asynchronous handlers: see CommandDescriptor::task_start.
  TaskStart task_start = TaskStart::kOnRuntime;
};

}  // namespace qz::ipc
