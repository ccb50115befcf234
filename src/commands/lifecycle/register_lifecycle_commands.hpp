#pragma once
// Adds the built commands of the application's start-up, shell and lifecycle
// to the command table, replacing their placeholder rows.

namespace qz::ipc {
class CommandTable;
}

namespace qz::commands {

void register_lifecycle_commands(ipc::CommandTable& table);

}  // namespace qz::commands
