// Remote access: its settings section and switch, the linked devices and the
// count of a device's audit events; the agent accounts' usage windows and
// their sync. The work runs on the blocking pool.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "agents/app_state.hpp"
#include "agents/events/remote_event_bus.hpp"
#include "core/displayed_error.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "remote/remote_access_settings.hpp"
#include "remote/store/private_links.hpp"
#include "remote/usage/usage_sync.hpp"
#include "settings/settings_store.hpp"
#include "storage/database.hpp"
#include "storage/records/usage_windows.hpp"

namespace qz::subsystems {
namespace remote_detail {

using Text = std::string;

// The settings change on the blocking pool; the bus lives as long as the
// job holds it.
template <class Body>
auto with_bus(agents::AppState& state, Body body) -> boost::asio::awaitable<std::invoke_result_t<Body&, agents::RemoteEventBus&>> {
  std::shared_ptr<agents::RemoteEventBus> bus = state.remote_bus;
  if (!bus) co_return fail(Text("The remote-access switch is not ready"));
  auto job = [bus, body = std::move(body)]() mutable { return body(*bus); };
  auto joined = co_await rt::run_blocking(std::move(job));
  if (!joined.has_value()) co_return fail("The settings task could not be completed: " + joined.error().display());
  co_return std::move(*joined);
}

auto update_remote_settings(agents::AppState& state, settings::RemoteSettings remote) {
  return with_bus(state, [remote = std::move(remote)](agents::RemoteEventBus& bus) mutable {
    return remote::update_remote_settings(settings::settings_file_path(), bus, std::move(remote));
  });
}

auto set_remote_enabled(agents::AppState& state, bool enabled) {
  return with_bus(state, [enabled](agents::RemoteEventBus& bus) {
    return remote::set_remote_enabled(settings::settings_file_path(), bus, enabled);
  });
}

bool remote_is_enabled(const agents::AppState& state) { return state.remote_bus && state.remote_bus->is_enabled(); }

Result<std::vector<storage::PrivateLink>, Text> list_private_links(const agents::AppState& state) {
  storage::Database& database = *state.database;
  return displayed(storage::load_private_links(database));
}

Result<void, Text> revoke_private_link(const agents::AppState& state, const Text& link_id, std::int64_t now) {
  storage::Database& database = *state.database;
  return displayed(storage::mark_private_link_revoked(database, link_id, now));
}

Result<std::int64_t, Text> count_remote_audit_events(const agents::AppState& state, const Text& device_id) {
  storage::Database& database = *state.database;
  return displayed(storage::count_device_audit_events(database, device_id));
}

boost::asio::awaitable<Result<std::vector<remote::AccountUsageWindow>, Text>> sync_agent_usage(agents::AppState& state,
                                                                                                 Text agent_id) {
  return remote::sync_agent_usage(state.database, std::move(agent_id));
}

boost::asio::awaitable<Result<std::vector<remote::AccountUsageWindow>, Text>> list_account_usage_windows(
    agents::AppState& state) {
  return remote::list_account_usage_windows(state.database);
}

}  // namespace remote_detail

ipc::Subsystem remote_subsystem() {
  using ipc::arg;
  using ipc::blocking_command;
  using ipc::command;
  using ipc::state;
  using namespace remote_detail;

  const auto app_state = state<agents::AppState>("state");
  ipc::Subsystem subsystem{.name = "remote"};
  subsystem.commands = {
      blocking_command("get_remote_settings", [] { return remote::get_remote_settings(settings::settings_file_path()); }),
      command("remote_is_enabled", &remote_is_enabled, app_state),
      command("update_remote_settings", &update_remote_settings, app_state, arg<settings::RemoteSettings>("remote")),
      command("set_remote_enabled", &set_remote_enabled, app_state, arg<bool>("enabled")),
      blocking_command("list_private_links", &list_private_links, app_state),
      blocking_command("revoke_private_link", &revoke_private_link, app_state, arg<Text>("linkId"),
                       arg<std::int64_t>("now")),
      blocking_command("count_remote_audit_events", &count_remote_audit_events, app_state, arg<Text>("deviceId")),
      command("sync_agent_usage", &sync_agent_usage, app_state, arg<Text>("agentId")),
      command("list_account_usage_windows", &list_account_usage_windows, app_state),
  };
  return subsystem;
}

}  // namespace qz::subsystems
