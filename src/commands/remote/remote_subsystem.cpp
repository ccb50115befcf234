// Remote access: its settings section and switch, the linked devices and the
// count of a device's audit events; the agent accounts' usage windows and
// their sync. The work runs on the blocking pool; a saved section or switch
// then reaches the project-context manager, as every settings save does.

#include "commands/remote/remote_subsystem.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "agents/events/remote_event_bus.hpp"
#include "commands/settings/settings_commands.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "project_context/context_manager.hpp"
#include "remote/remote_access_settings.hpp"
#include "remote/remote_service.hpp"
#include "settings/settings_store.hpp"

namespace qz::subsystems {
namespace remote_detail {

using Text = std::string;

// The settings change on the blocking pool; the bus lives as long as the
// job holds it.
template <class Body>
auto with_bus(agents::RemoteEventBus& bus, Body body)
    -> boost::asio::awaitable<std::invoke_result_t<Body&, agents::RemoteEventBus&>> {
  // The job owns a shared reference to the bus and the moved-in body, so neither hangs on this
  // frame while a pool thread runs it. It is mutable because the body is called as a non-const
  // object, which a body that moves its own captures out needs.
  auto job = [bus = bus.shared_from_this(), body = std::move(body)]() mutable { return body(*bus); };
  auto joined = co_await rt::run_blocking(std::move(job));
  // Two failures are kept apart: this one means the pool job itself did not finish, while an error
  // the body returned sits inside the joined value and goes back unchanged below.
  if (!joined.has_value()) co_return fail("The settings task could not be completed: " + joined.error().display());
  co_return std::move(*joined);
}

// Writes the whole remote section to the settings file through the bus, then hands the saved
// settings on. The manager is held by reference across both awaits, so it must outlive the
// command.
boost::asio::awaitable<Result<void, Text>> update_remote_settings(shell::ApplicationHandle app,
                                                                  project_context::ContextManager& manager,
                                                                  agents::RemoteEventBus& bus,
                                                                  settings::RemoteSettings remote) {
  // The section is moved in and moved out again, so this body can be run only once.
  auto saved = co_await with_bus(bus, [remote = std::move(remote)](agents::RemoteEventBus& held) mutable {
    return remote::update_remote_settings(settings::settings_file_path(), held, std::move(remote));
  });
  // A failed save skips the hand-over, so the manager is not told of settings that did not reach
  // the file; the error is then returned as it came.
  if (saved.has_value()) co_await commands::hand_saved_settings_to_project_context(std::move(app), manager);
  co_return saved;
}

// Takes the same two steps as update_remote_settings, but passes on only the flag. The body copies
// the bool, so nothing refers back to this frame.
boost::asio::awaitable<Result<bool, Text>> set_remote_enabled(shell::ApplicationHandle app,
                                                              project_context::ContextManager& manager,
                                                              agents::RemoteEventBus& bus, bool enabled) {
  auto saved = co_await with_bus(bus, [enabled](agents::RemoteEventBus& held) {
    return remote::set_remote_enabled(settings::settings_file_path(), held, enabled);
  });
  if (saved.has_value()) co_await commands::hand_saved_settings_to_project_context(std::move(app), manager);
  co_return saved;
}

// Asks the bus and not the settings file, so it needs no pool job and is bound as a plain command.
bool remote_is_enabled(const agents::RemoteEventBus& bus) { return bus.is_enabled(); }

}  // namespace remote_detail

// Binds each command name to its handler. The sources listed after a handler fill its parameters
// in order, and for a RemoteService method the service comes first, as the object it is called on.
ipc::Subsystem remote_subsystem() {
  using ipc::app_handle;
  using ipc::arg;
  using ipc::blocking_command;
  using ipc::command;
  using ipc::state;
  using remote::RemoteService;
  using namespace remote_detail;

  const auto bus = state<agents::RemoteEventBus>("remoteBus");
  const auto context = state<project_context::ContextManager>("projectContext");
  const auto service = state<RemoteService>("remote");
  ipc::Subsystem subsystem{.name = "remote"};
  subsystem.commands = {
      blocking_command("get_remote_settings", [] { return remote::get_remote_settings(settings::settings_file_path()); }),
      command("remote_is_enabled", &remote_is_enabled, bus),
      command("update_remote_settings", &update_remote_settings, app_handle(), context, bus,
              arg<settings::RemoteSettings>("remote")),
      command("set_remote_enabled", &set_remote_enabled, app_handle(), context, bus, arg<bool>("enabled")),
      blocking_command("list_private_links", &RemoteService::list_private_links, service),
      blocking_command("revoke_private_link", &RemoteService::revoke_private_link, service, arg<Text>("linkId"),
                       arg<std::int64_t>("now")),
      blocking_command("count_remote_audit_events", &RemoteService::count_audit_events, service,
                       arg<Text>("deviceId")),
      command("sync_agent_usage", &RemoteService::sync_agent_usage, service, arg<Text>("agentId")),
      command("list_account_usage_windows", &RemoteService::list_account_usage_windows, service),
  };
  // The commands above ask for the RemoteService by type; this entry is what has it managed.
  subsystem.state = {ipc::managed_service<RemoteService>("RemoteService")};
  return subsystem;
}

}  // namespace qz::subsystems
