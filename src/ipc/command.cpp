/*
 * Builds placeholder rows that reject each call with the not-implemented text, in either mode.
 */
#include "ipc/command.hpp"

namespace qz::ipc {

// Takes the name by value: the task starts lazily, so a reference could dangle before the body
// reads it.
CommandTask detail::not_implemented_task(std::string name) {
  co_return CommandOutcome(std::unexpect, json::Value(not_implemented_text(name)));
}

CommandDescriptor not_implemented_command(std::string name, int subsystem, CommandMode mode, bool takes_parameters) {
  CommandDescriptor row{std::move(name), subsystem, mode, takes_parameters, {}, {}};
  if (mode == CommandMode::kSynchronous) {
    row.run_sync = [](IpcCall&& call) { call.reply.reject(json::Value(not_implemented_text(call.message.command))); };
  } else {
    row.make_task = [name = row.name](IpcMessage&&) { return detail::not_implemented_task(name); };
  }
  return row;
}

}  // namespace qz::ipc
