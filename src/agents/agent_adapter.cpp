/*
 * Maps an agent id to the object that finds that agent's CLI, starts its sessions and lists its
 * MCP servers. Callers pick an adapter from the registry, get a path from locate_cli or
 * locate_cli_for_start, and hand that path to start_session, which passes it on to the family's
 * own spawn function. CLI searches run on the blocking pool, so the awaiting coroutine suspends
 * instead of holding its thread. The registry is the state shared here, and its adapters hold
 * nothing that changes after construction. The AgentAdapter defaults near the end answer for
 * whatever an adapter does not override.
 */
#include "agents/agent_adapter.hpp"

#include "agents/acp/acp_agent_definition.hpp"
#include "agents/acp/acp_spawn.hpp"
#include "agents/acp/grok_probe.hpp"
#include "agents/acp/opencode_probe.hpp"
#include "agents/claude_code/cli_detection.hpp"
#include "agents/claude_code/process/claude_session.hpp"
#include "agents/codex/codex_cli.hpp"
#include "agents/codex/codex_config_file.hpp"
#include "agents/codex/codex_login_ahead.hpp"
#include "agents/codex/codex_overrides.hpp"
#include "agents/codex/codex_session.hpp"
#include "agents/mcp/mcp_listings.hpp"
#include "core/app_error.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "settings/settings_store.hpp"

namespace qz::agents {
namespace {

// Does not override locate_cli_for_start, so a session creation reaches the locate_cli below
// through the base default.
class ClaudeCodeAdapter final : public AgentAdapter {
 public:
  [[nodiscard]] AgentId agent_id() const override { return AgentId::kClaudeCode; }
  [[nodiscard]] const AgentCapabilities& capabilities() const override { return claude_code_capabilities(); }
  boost::asio::awaitable<Result<std::string, AgentError>> locate_cli() const override {
    auto detect = [] { return claude_code::detect_claude_cli(agents::default_cli_environment()); };
    auto status = co_await rt::run_blocking(std::move(detect));
    // Two cases fall through to the not-found error: the pool task gave no value, or detection
    // finished without a path. The caller cannot tell them apart.
    if (status.has_value() && status->binary_path) co_return *status->binary_path;
    co_return fail(AgentError::binary_not_found(AppError::claude_not_found().display()));
  }
  boost::asio::awaitable<Result<AgentHandle, AgentError>> start_session(shell::ApplicationHandle app,
                                                                        std::string cli_path,
                                                                        std::optional<std::uint16_t> approval_port,
                                                                        AgentSpawnConfig config) const override {
    auto started = co_await claude_code::spawn_claude_process(std::move(app), std::move(cli_path), approval_port,
                                                              std::move(config));
    // A spawn error is passed on unchanged; a started session is moved into the AgentHandle, the
    // type shared by all families.
    if (!started.has_value()) co_return fail(std::move(started).error());
    co_return AgentHandle(std::move(*started));
  }
  [[nodiscard]] std::vector<AgentMcpServer> list_mcp_servers(std::string_view project_path) const override {
    return list_claude_mcp_servers(project_path, profile_folder());
  }
};

// Both look-ups go through locate; its flag decides whether the sign-in question is begun early
// and a recent version answer may be reused.
class CodexAdapter final : public AgentAdapter {
 public:
  [[nodiscard]] AgentId agent_id() const override { return AgentId::kCodex; }
  [[nodiscard]] const AgentCapabilities& capabilities() const override { return codex_capabilities(); }
  boost::asio::awaitable<Result<std::string, AgentError>> locate_cli() const override {
    co_return co_await locate(false);
  }
  boost::asio::awaitable<Result<std::string, AgentError>> locate_cli_for_start() const override {
    co_return co_await locate(true);
  }
  // The approval port stays unnamed because spawn_codex_app_server takes none, so a port given by
  // the caller has no effect here.
  boost::asio::awaitable<Result<AgentHandle, AgentError>> start_session(shell::ApplicationHandle app,
                                                                        std::string cli_path,
                                                                        std::optional<std::uint16_t>,
                                                                        AgentSpawnConfig config) const override {
    auto started = co_await codex::spawn_codex_app_server(std::move(app), std::move(cli_path), std::move(config));
    if (!started.has_value()) co_return fail(std::move(started).error());
    co_return AgentHandle(std::move(*started));
  }
  // The project path is ignored: the Codex listing takes no argument, so the call is the same for
  // every project.
  [[nodiscard]] std::vector<AgentMcpServer> list_mcp_servers(std::string_view) const override {
    return codex::list_codex_mcp_servers();
  }
  // Nothing when the listing cannot be read: the start itself refuses then.
  [[nodiscard]] std::vector<std::string> mcp_exclusion_args(
      const std::optional<std::vector<std::string>>& identities) const override {
    auto args = codex::build_codex_mcp_scope_args(identities, codex::read_codex_mcp_servers(codex::codex_home_dir()));
    return args.has_value() ? std::move(*args) : std::vector<std::string>();
  }

 private:
  // For a start, the start's sign-in question is begun as soon as the CLI is
  // found, beside its version probe, and the probe takes the answer the very
  // same file gave within the last minute (creations in a row run the CLI
  // for its version once).
  static boost::asio::awaitable<Result<std::string, AgentError>> locate(bool for_start) {
    // Runs on a pool thread, so it captures the flag by value and touches no adapter state.
    auto look_up = [for_start]() -> codex::CodexCliInfo {
      const auto env = agents::default_cli_environment();
      if (!for_start) return codex::locate_codex_cli(env);
      const auto path = codex::find_codex_cli(env);
      // An empty CodexCliInfo carries no path, which turns into the not-found error after the
      // await.
      if (!path) return {};
      // Must come before the version look-up: that call may have to run the CLI, and the sign-in
      // question is meant to progress meanwhile. Swapping the two would make the waits add up.
      codex::ask_codex_login_status_ahead(*path, env);
      auto probed = codex::recent_codex_version(*path, env);
      // A start needs the version answer as well as the path. If the probe yields nothing, the
      // result is not found even though find_codex_cli had a path.
      return probed ? std::move(*probed) : codex::CodexCliInfo{};
    };
    auto info = co_await rt::run_blocking(std::move(look_up));
    if (info.has_value() && info->binary_path) co_return *info->binary_path;
    co_return fail(AgentError::binary_not_found(std::string(codex::kCodexNotFoundMessage)));
  }
};

// OpenCode and Grok: the Agent Client Protocol agents.
class AcpAdapter final : public AgentAdapter {
 public:
  // The id must be kOpenCode or kGrok. acp_capabilities_for panics on any other, and locate_cli
  // and start_session dereference acp_definition_for without checking it.
  explicit AcpAdapter(AgentId id) : id_(id) {}
  [[nodiscard]] AgentId agent_id() const override { return id_; }
  [[nodiscard]] const AgentCapabilities& capabilities() const override { return acp_capabilities_for(id_); }
  // The agent's own locator with the saved binary override (OpenCode:
  // override, PATH, augmented path, npm prefix; Grok: its search places).
  boost::asio::awaitable<Result<std::string, AgentError>> locate_cli() const override {
    const acp::AcpAgentDefinition& definition = *acp::acp_definition_for(id_);
    // Copies the id instead of capturing this, so the pool task does not depend on the adapter's
    // lifetime.
    auto find = [agent = id_]() -> std::optional<std::filesystem::path> {
      auto saved = settings::load_app_settings();
      // Settings that cannot be loaded do not stop the search; it goes on with default settings in
      // place of the saved ones.
      const settings::AppSettings loaded = saved ? std::move(*saved) : settings::AppSettings{};
      if (agent == AgentId::kOpenCode) return acp::resolve_opencode_binary(loaded.opencode.binary_override);
      return acp::resolve_grok_launcher(loaded.grok.binary_override, acp::GrokSearchPlaces::from_environment())
          .executable;
    };
    auto found = co_await rt::run_blocking(std::move(find));
    // There are two layers to check: found is the outcome of the pool task, and *found is the
    // optional path that the task returned.
    if (found.has_value() && *found) co_return (*found)->string();
    co_return fail(acp::acp_binary_not_found(definition));
  }
  boost::asio::awaitable<Result<AgentHandle, AgentError>> start_session(shell::ApplicationHandle app,
                                                                        std::string cli_path,
                                                                        std::optional<std::uint16_t> approval_port,
                                                                        AgentSpawnConfig config) const override {
    auto start = acp::start_acp_agent(std::move(app), *acp::acp_definition_for(id_), std::move(cli_path),
                                      approval_port, std::move(config));
    // An asio awaitable is move-only and can be awaited once, hence the move.
    co_return co_await std::move(start);
  }
  [[nodiscard]] std::vector<AgentMcpServer> list_mcp_servers(std::string_view project_path) const override {
    // Grok's definition has no listing of its own.
    if (id_ != AgentId::kOpenCode) return {};
    return list_opencode_mcp_servers(project_path, profile_folder());
  }

 private:
  AgentId id_;
};

// Built once on first use, which C++ makes thread-safe for a function-local static. The vector
// holds a reference to each adapter until the process exits, so a coroutine may still use its
// adapter after suspending. The element order is what registered_agent_ids reports, and a new
// agent kind has to be added here to be found by adapter_for.
const std::vector<AdapterHandle>& agent_registry() {
  static const std::vector<AdapterHandle> registry = {
      std::make_shared<ClaudeCodeAdapter>(), std::make_shared<CodexAdapter>(),
      std::make_shared<AcpAdapter>(AgentId::kOpenCode), std::make_shared<AcpAdapter>(AgentId::kGrok)};
  return registry;
}

}  // namespace

// Calls the virtual locate_cli, so an adapter that overrides only that one gets its own search for
// starts too.
boost::asio::awaitable<Result<std::string, AgentError>> AgentAdapter::locate_cli_for_start() const {
  co_return co_await locate_cli();
}

boost::asio::awaitable<std::optional<std::string>> AgentAdapter::detect_version() const { co_return std::nullopt; }

// Reached only by an adapter without its own start_session. The name comes from the virtual
// agent_id, so for kCodex the text would read "OpenAI Codex sessions cannot be started by this
// build".
boost::asio::awaitable<Result<AgentHandle, AgentError>> AgentAdapter::start_session(shell::ApplicationHandle,
                                                                                   std::string,
                                                                                   std::optional<std::uint16_t>,
                                                                                   AgentSpawnConfig) const {
  co_return fail(AgentError::spawn_failed(std::string(agent_display_name(agent_id())) +
                                          " sessions cannot be started by this build"));
}

// An empty list leaves the agent's command line as it is; of the adapters above, only Codex
// replaces this.
std::vector<std::string> AgentAdapter::mcp_exclusion_args(const std::optional<std::vector<std::string>>&) const {
  return {};
}

boost::asio::awaitable<std::optional<std::string>> AgentAdapter::resolved_executable_path() const {
  co_return std::nullopt;
}

std::vector<std::string> AgentAdapter::list_configuration_entries(const std::optional<std::string>&) const { return {}; }

std::vector<AgentId> registered_agent_ids() {
  std::vector<AgentId> ids;
  for (const auto& adapter : agent_registry()) ids.push_back(adapter->agent_id());
  return ids;
}

// Returns a copy of the vector, but the handles in it point to the same shared adapters, so
// changing the copy leaves the registry alone.
std::vector<AdapterHandle> all_agent_adapters() { return agent_registry(); }

// Compares ids one by one through the registry. The result is null when no adapter has the id, so
// check it before use.
AdapterHandle adapter_for(AgentId id) {
  for (const auto& adapter : agent_registry()) {
    if (adapter->agent_id() == id) return adapter;
  }
  return nullptr;
}

}  // namespace qz::agents
