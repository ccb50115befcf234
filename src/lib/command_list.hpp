#pragma once
// The IPC command surface: every command name the interface may call, with
// its owning subsystem and its mode, kept as one declarative list.
//
// The list is the one place that names a command's subsystem and mode. Every
// row is registered; a row whose subsystem is not built yet answers
// "NOT_IMPLEMENTED: <name>". A built command is bound to its row by its
// subsystem's descriptor (ipc::command in the folder's *_subsystem.cpp).

#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "ipc/command_descriptor.hpp"

namespace qz::ipc {
class CommandTable;
struct Subsystem;
}  // namespace qz::ipc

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

// Adds every command of the list to `table`, then binds the commands of
// `subsystems` to their rows. Fails with the first fault (a command not in the
// list, bound twice, or whose handler's kind is not the row's mode): start-up
// does not go on with such a table.
Result<void, std::string> register_commands(ipc::CommandTable& table, std::span<const ipc::Subsystem> subsystems);

// The same with every subsystem of the product.
Result<void, std::string> register_commands(ipc::CommandTable& table);

// Adds the rows of `names` only, bound by the commands of that name in
// `subsystems` (a table of a few commands, answered before the rest exists).
Result<void, std::string> register_named_commands(ipc::CommandTable& table, std::span<const std::string> names,
                                                  std::span<const ipc::Subsystem> subsystems);

}  // namespace qz::lib
