// The Codex commands of the interface: account, sign-in, MCP and the
// configuration, through a live Codex session's app-server.

#include "agents/codex/codex_config_file.hpp"
#include "agents/session_tables/live_agents.hpp"
#include "commands/codex/codex_account_commands.hpp"
#include "commands/codex/codex_config_commands.hpp"
#include "commands/codex/codex_openers.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"

namespace qz::subsystems {
namespace {

using CommandResult = boost::asio::awaitable<Result<json::Value, std::string>>;

// The registered openers (tests record with them), else the system opener.
std::shared_ptr<commands::CodexOpeners> openers_of(const shell::ApplicationHandle& app) {
  // The aliasing constructor with an empty owner gives a non-null pointer that owns nothing: the
  // application state keeps the registered openers, and releasing this pointer does not delete
  // them. The other branch returns an owning pointer, so callers treat both alike.
  if (auto* registered = app.state().try_get<commands::CodexOpeners>()) {
    return std::shared_ptr<commands::CodexOpeners>(std::shared_ptr<void>(), registered);
  }
  return std::make_shared<commands::CodexOpeners>();
}

// The handle comes by value and the openers stay in a local, so both live in the coroutine frame;
// `open_url` therefore remains valid while the sign-in is awaited.
CommandResult codex_login_command(shell::ApplicationHandle app, agents::LiveAgents& live_agents, std::string session_id,
                                  std::optional<json::Value> login_type) {
  const std::shared_ptr<commands::CodexOpeners> openers = openers_of(app);
  co_return co_await commands::codex_login(live_agents, openers->open_url, std::move(session_id), std::move(login_type));
}

// Opening the file needs neither a session nor the live-agent table, so the application handle is
// its one parameter. The work itself is an ordinary call; the coroutine only gives it the result
// type shared with the other commands.
CommandResult codex_open_config_toml_command(shell::ApplicationHandle app) {
  const std::shared_ptr<commands::CodexOpeners> openers = openers_of(app);
  co_return commands::codex_open_config_toml(agents::codex::codex_home_dir(), openers->open_path);
}

}  // namespace

// Each entry pairs a command name with its handler and then one descriptor per handler parameter,
// in the handler's order. For codex_write_config_value the order after the session is key path,
// value, merge strategy, expected version; swapping the two string arguments would still compile
// and send them under the wrong keys.
ipc::Subsystem codex_subsystem() {
  ipc::Subsystem subsystem{.name = "codex"};
  const auto live_agents = ipc::state<agents::LiveAgents>("liveAgents");
  const auto session_id = ipc::arg<std::string>("sessionId");
  subsystem.commands = {
      ipc::command("codex_account", &commands::codex_account, live_agents, session_id),
      ipc::command("codex_logout", &commands::codex_logout, live_agents, session_id),
      ipc::command("codex_reload_mcp", &commands::codex_reload_mcp, live_agents, session_id),
      ipc::command("codex_login", &codex_login_command, ipc::app_handle(), live_agents, session_id,
                   ipc::optional_arg<json::Value>("loginType")),
      ipc::command("codex_read_config", &commands::codex_read_config, live_agents, session_id,
                   ipc::arg<bool>("includeLayers")),
      ipc::command("codex_write_config_value", &commands::codex_write_config_value, live_agents, session_id,
                   ipc::arg<std::string>("keyPath"), ipc::arg<json::Value>("value"),
                   ipc::arg<std::string>("mergeStrategy"), ipc::optional_arg<std::string>("expectedVersion")),
      ipc::command("codex_list_mcp_status", &commands::codex_list_mcp_status, live_agents, session_id),
      ipc::command("codex_open_config_toml", &codex_open_config_toml_command, ipc::app_handle()),
  };
  return subsystem;
}

}  // namespace qz::subsystems
