/*
 * Answers the agent picker's and provider settings' queries as coroutines that hand blocking work
 * to the pool and resume with its outcome. Where saved settings are needed, they are loaded inside
 * the pooled work on every call, so a changed override or key counts from the next call on. The
 * pool wraps what the work returns in a layer of its own: an empty outer value means the work did
 * not finish, while the inner value carries the work's own answer or error. The status checks turn
 * an empty outer value into a plain status; the listings and the key test turn it into an error
 * text.
 */
#include "commands/acp/agent_probe_commands.hpp"

#include "agents/acp/opencode_provider_keys.hpp"
#include "model_client/provider_endpoints.hpp"
#include "agents/agent_adapter.hpp"
#include "agents/agent_capabilities.hpp"
#include "core/json/parse.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "settings/settings_store.hpp"

namespace qz::commands {

namespace agent_probe_commands_detail {

using agents::AgentId;

// The settings, or defaults when they cannot be loaded (the probes then
// search without an override).
settings::AppSettings settings_or_defaults() {
  // The load error is dropped here, so a caller cannot tell defaults from saved settings. Commands
  // that depend on saved keys or providers call load_app_settings themselves and pass its error
  // on.
  auto loaded = settings::load_app_settings();
  return loaded ? std::move(*loaded) : settings::AppSettings{};
}

// Installed and version of an ACP agent, through its own probe and the
// saved override. Blocking.
std::pair<bool, std::optional<std::string>> probe_acp_agent(AgentId agent) {
  const settings::AppSettings saved = settings_or_defaults();
  if (agent == AgentId::kOpenCode) {
    const auto status = agents::acp::probe_opencode(saved.opencode.binary_override);
    return {status.installed, status.parsed_version};
  }
  // Any id other than OpenCode ends up here, so callers must pass one of the two ACP agents;
  // list_agents checks this before it calls.
  const auto status =
      agents::acp::probe_grok(saved.grok.binary_override, agents::acp::GrokSearchPlaces::from_environment());
  return {status.installed, status.parsed_version};
}

// Used when the outer layer of a pooled call is empty, as opposed to an error the work itself
// returned.
const std::string kCommandInterrupted = "the command's worker stopped before it finished";

}  // namespace agent_probe_commands_detail

// Each agent is awaited before the next is started, so the list keeps the adapters' order and the
// waiting times add up.
boost::asio::awaitable<std::vector<AgentInfo>> list_agents() {
  using namespace agent_probe_commands_detail;
  std::vector<AgentInfo> agents_listed;
  for (const auto& adapter : agents::all_agent_adapters()) {
    AgentInfo info;
    info.agent_id = adapter->agent_id();
    info.display_name = std::string(adapter->capabilities().display_name);
    // Capabilities come as JSON text and are parsed back into a value; if that fails, the agent is
    // still listed, with a default value in this field.
    auto capabilities = json::parse(agents::capabilities_json(adapter->capabilities()));
    if (capabilities) info.capabilities = std::move(*capabilities);
    if (info.agent_id == AgentId::kOpenCode || info.agent_id == AgentId::kGrok) {
      // The id is copied into the closure, so the work on the pool thread does not touch info.
      auto probe = [agent = info.agent_id] { return probe_acp_agent(agent); };
      auto probed = co_await rt::run_blocking(std::move(probe));
      // If the work did not finish, info keeps its initial values and the agent is listed as not
      // installed, without a version.
      if (probed) std::tie(info.installed, info.version) = std::move(*probed);
    } else {
      // The result of locate_cli only decides the installed flag; the version is asked for either
      // way.
      auto located = co_await adapter->locate_cli();
      info.installed = located.has_value();
      info.version = co_await adapter->detect_version();
    }
    agents_listed.push_back(std::move(info));
  }
  co_return agents_listed;
}

boost::asio::awaitable<agents::acp::OpenCodeStatus> check_opencode_status() {
  using namespace agent_probe_commands_detail;
  auto probe = [] { return agents::acp::probe_opencode(settings_or_defaults().opencode.binary_override); };
  auto probed = co_await rt::run_blocking(std::move(probe));
  co_return probed ? std::move(*probed) : agents::acp::opencode_not_installed_status();
}

boost::asio::awaitable<agents::acp::GrokStatus> check_grok_status() {
  using namespace agent_probe_commands_detail;
  auto probe = [] {
    return agents::acp::probe_grok(settings_or_defaults().grok.binary_override,
                                   agents::acp::GrokSearchPlaces::from_environment());
  };
  auto probed = co_await rt::run_blocking(std::move(probe));
  co_return probed ? std::move(*probed) : agents::acp::GrokStatus{};
}

boost::asio::awaitable<Result<std::vector<agents::acp::OpenCodeModel>, std::string>> list_opencode_models(
    bool refresh) {
  using namespace agent_probe_commands_detail;
  // The return type is spelled out because the body leaves by several routes, an early error from
  // QZ_TRY, fail and the run's own result, which must all become one type.
  auto list = [refresh]() -> Result<std::vector<agents::acp::OpenCodeModel>, std::string> {
    QZ_TRY(settings::AppSettings saved, settings::load_app_settings());
    // Checked even when the kept list would answer: a removed CLI fails the call.
    auto binary = agents::acp::resolve_opencode_binary(saved.opencode.binary_override);
    if (!binary) {
      return fail("OpenCode CLI not found. Install it from " + std::string(model_client::kOpenCodeWebsiteHost) +
                  ", then Re-check in Settings → Agents.");
    }
    agents::acp::OpenCodeModelsRun run;
    run.executable = binary->string();
    run.refresh = refresh;
    run.configured = agents::acp::configured_provider_ids(saved);
    run.key_env = agents::acp::provider_key_env(saved.opencode.providers, saved.api_keys);
    run.config_texts = agents::acp::read_opencode_user_configs();
    return agents::acp::run_opencode_models(run);
  };
  auto listed = co_await rt::run_blocking(std::move(list));
  if (!listed) co_return fail(kCommandInterrupted);
  // Passes on the work's own result, so a settings error or a missing CLI reaches the caller with
  // its own text.
  co_return std::move(*listed);
}

boost::asio::awaitable<Result<std::vector<CatalogueProviderListing>, std::string>> list_provider_catalog(
    bool refresh) {
  using namespace agent_probe_commands_detail;
  auto load = [refresh] { return agents::acp::load_provider_catalogue(refresh); };
  auto loaded = co_await rt::run_blocking(std::move(load));
  if (!loaded) co_return fail(kCommandInterrupted);
  // The second layer: the load finished, but with an error of its own.
  if (!*loaded) co_return fail(std::move(loaded->error()));
  std::vector<CatalogueProviderListing> listed;
  listed.reserve((*loaded)->size());
  for (auto& provider : **loaded) {
    // Must stay ahead of the push_back below, which moves the provider's members out and would
    // leave nothing dependable to judge.
    auto support = agents::acp::probe_support_for(provider);
    listed.push_back(CatalogueProviderListing{std::move(provider.id), std::move(provider.name),
                                              std::move(provider.env), std::move(provider.api),
                                              std::move(provider.models), std::move(support)});
  }
  co_return listed;
}

boost::asio::awaitable<Result<agents::acp::KeyTestResult, std::string>> test_opencode_provider(
    std::string provider_id) {
  using namespace agent_probe_commands_detail;
  auto test = [provider_id = std::move(provider_id)]() -> Result<agents::acp::KeyTestResult, std::string> {
    QZ_TRY(settings::AppSettings saved, settings::load_app_settings());
    // Handed over as a function, not as a loaded list, so that test_provider_key decides whether
    // the catalogue is loaded; false asks for no refresh.
    const auto catalogue = [] { return agents::acp::load_provider_catalogue(false); };
    return agents::acp::test_provider_key(saved, provider_id, catalogue, std::chrono::seconds(15));
  };
  auto tested = co_await rt::run_blocking(std::move(test));
  if (!tested) co_return fail(kCommandInterrupted);
  co_return std::move(*tested);
}

}  // namespace qz::commands
