/*
 * Registers one start-up command in a table of its own, keeps the flags as managed state, and
 * hands the table to a dispatcher bound to the given loop.
 */
#include "lib/startup/startup_calls.hpp"

#include <memory>
#include <utility>

#include "commands/lifecycle/lifecycle_subsystem.hpp"
#include "core/panic/panic.hpp"
#include "ipc/command_table.hpp"
#include "ipc/subsystem.hpp"
#include "lib/call_dispatch.hpp"
#include "lib/command_list.hpp"

namespace qz::lib {

shell::StartupCalls make_startup_calls(const lifecycle::StartupFlags& flags, boost::asio::any_io_executor loop) {
  shell::StartupCalls calls;
  calls.commands = {"was_clean_shutdown"};
  calls.app.state().manage(std::make_shared<lifecycle::StartupFlags>(flags));
  auto table = std::make_shared<ipc::CommandTable>();
  const ipc::Subsystem lifecycle[] = {subsystems::lifecycle_subsystem()};
  // Only the lifecycle descriptor is offered here; a registration error ends the process instead
  // of leaving the bridge without its command.
  if (auto registered = register_named_commands(*table, calls.commands, lifecycle); !registered.has_value()) {
    QZ_PANIC("cannot register the start-up commands: {}", registered.error());
  }
  calls.dispatcher = make_call_dispatcher(std::move(table), std::move(loop));
  return calls;
}

}  // namespace qz::lib
