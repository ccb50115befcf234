#pragma once
// The agent picker's and the OpenCode provider settings' commands, all
// asynchronous; their work (settings load, CLI probes, `opencode models`,
// HTTP) runs on the blocking pool:
//   list_agents             every registered agent: installed, version, capabilities
//   check_opencode_status   the OpenCode installation probe (never fails)
//   check_grok_status       the Grok installation probe (never fails)
//   list_opencode_models    `opencode models`, kept until a refresh
//   list_provider_catalog   the public model catalogue, kept until a refresh
//   test_opencode_provider  one request testing a saved provider key

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "agents/acp/grok_probe.hpp"
#include "agents/acp/key_probe_plan.hpp"
#include "agents/acp/opencode_models.hpp"
#include "agents/acp/opencode_probe.hpp"
#include "agents/acp/provider_catalogue.hpp"
#include "agents/acp/provider_key_test.hpp"
#include "agents/agent_id.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::commands {

struct AgentInfo {
  agents::AgentId agent_id = agents::AgentId::kClaudeCode;
  std::string display_name;
  bool installed = false;
  std::optional<std::string> version;
  json::Value capabilities;
};

// A catalogue provider as listed: its members, then whether its key can be
// tested.
struct CatalogueProviderListing {
  std::string id;
  std::string name;
  std::vector<std::string> env;
  std::optional<std::string> api;
  std::vector<agents::acp::CatalogueModel> models;
  agents::acp::ProbeSupport probe_support;
};

boost::asio::awaitable<std::vector<AgentInfo>> list_agents();
boost::asio::awaitable<agents::acp::OpenCodeStatus> check_opencode_status();
boost::asio::awaitable<agents::acp::GrokStatus> check_grok_status();
boost::asio::awaitable<Result<std::vector<agents::acp::OpenCodeModel>, std::string>> list_opencode_models(
    bool refresh);
boost::asio::awaitable<Result<std::vector<CatalogueProviderListing>, std::string>> list_provider_catalog(
    bool refresh);
boost::asio::awaitable<Result<agents::acp::KeyTestResult, std::string>> test_opencode_provider(
    std::string provider_id);

}  // namespace qz::commands

namespace qz::json {
template <>
struct RecordTraits<commands::AgentInfo> {
  using R = commands::AgentInfo;
  static constexpr std::string_view name = "AgentInfo";
  static constexpr auto fields =
      std::make_tuple(field("agentId", &R::agent_id), field("displayName", &R::display_name),
                      field("installed", &R::installed), field("version", &R::version),
                      field("capabilities", &R::capabilities));
};

template <>
struct RecordTraits<commands::CatalogueProviderListing> {
  using R = commands::CatalogueProviderListing;
  static constexpr std::string_view name = "CatalogueProvider";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("name", &R::name), field("env", &R::env), field("api", &R::api),
                      field("models", &R::models), field("probe_support", &R::probe_support));
};
}  // namespace qz::json
