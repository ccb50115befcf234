#pragma once
// The IPC command surface: every command name the interface may call, with
// its owning subsystem and its mode, kept as one declarative list.
//
// Every row is registered; a row whose subsystem is not built yet answers
// "NOT_IMPLEMENTED: <name>". Building a command means adding its real row
// after the list in register_commands(), which replaces the placeholder.

#include <span>
#include <string_view>

#include "ipc/command_descriptor.hpp"

namespace qz::ipc {
class CommandTable;
}

namespace qz::lib {

struct CommandListRow {
  int subsystem = 0;
  std::string_view name;
  ipc::CommandMode mode = ipc::CommandMode::kAsynchronous;
  // False for the commands that take no parameter at all (they ignore any
  // payload, also a bytes body).
  bool takes_parameters = true;
};

// The list, grouped by owning subsystem.
[[nodiscard]] std::span<const CommandListRow> command_list();

// Adds every command of the list to `table`.
void register_commands(ipc::CommandTable& table);

}  // namespace qz::lib
