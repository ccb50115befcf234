/*
 * Checks one resolved route, the agent, model, prices, effort, permission and capabilities chosen
 * for a node, against the authored executor, the run policy and the budgets. check_executor_route
 * runs four checks in turn and stops at the first refusal. The identity check has to come first:
 * it settles that the route has its exact keys and a known agent, and the later checks dereference
 * those fields without testing them again. check_route_independence is a separate pass over the
 * whole graph, which compares the agents of resolved nodes and so needs the resolved map and the
 * incoming edges. Nothing here changes the route; a refusal carries a message and success carries
 * no value.
 */
#include "orchestration/plan/executor_route.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "agents/agent_adapter.hpp"
#include "agents/agent_id.hpp"
#include "core/white_space.hpp"
#include "orchestration/plan/plan_fields.hpp"
#include "orchestration/plan/plan_terms.hpp"

namespace qz::orchestration::plan {
namespace {

// The agents a route may name. The authored value "auto" is deliberately absent: it is accepted
// only on the authored side, and a route must already name a concrete agent.
constexpr std::array<std::string_view, 3> kRouteAgents = {"codex", "opencode", "claude_code"};
constexpr std::array<std::string_view, 3> kModelTiers = {"balanced", "economy", "premium"};
constexpr std::array<std::string_view, 7> kCapabilities = {"interrupt",      "permission_control", "subagents",
                                                           "tasks_protocol", "cost_reporting",     "usage_reporting",
                                                           "image_input"};

// A null pointer and a value that is not a string both answer false, so a missing field fails the
// test like a wrong one. Callers for which the field is optional therefore test for null before
// they ask.
template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& texts, const json::Value* value) {
  const std::string* text = value != nullptr ? value->as_string() : nullptr;
  return text != nullptr && std::find(texts.begin(), texts.end(), *text) != texts.end();
}

// Ranks the profiles by how much they permit, so that two of them can be compared with a plain
// less-than. Any other text, a missing value or a non-string has no rank, which
// check_route_authority turns into a refusal.
std::optional<int> permission_rank(const json::Value* value) {
  const std::string* text = value != nullptr ? value->as_string() : nullptr;
  if (text == nullptr) return std::nullopt;
  if (*text == "supervised") return 0;
  if (*text == "guarded") return 1;
  if (*text == "autonomous") return 2;
  return std::nullopt;
}

// Whether the registry's adapter for the agent reports cost; nothing when the
// text names no agent of the registry.
std::optional<bool> agent_reports_cost(std::string_view agent) {
  const std::optional<agents::AgentId> id = agents::parse_agent_id_code(agent);
  if (!id) return std::nullopt;
  const agents::AdapterHandle adapter = agents::adapter_for(*id);
  // A known agent without an adapter answers false rather than nothing, so the price check refuses
  // it as unable to enforce the ceiling and not as an unsupported provider.
  return adapter != nullptr && adapter->capabilities().supports_cost_reporting;
}

// True when at least one authored input port has the type "image". Missing or non-array inputs
// count as no image input, and a port without a text type is passed over rather than refused here.
bool has_image_input(const json::Value& definition_node) {
  const json::Value* inputs = definition_node.find("inputs");
  if (inputs == nullptr || !inputs->is_array()) return false;
  return std::any_of(inputs->as_array()->begin(), inputs->as_array()->end(), [](const json::Value& port) {
    const std::string* type = string_member(port, "type");
    return type != nullptr && *type == "image";
  });
}

// Settles the shape of the route and its agent and model. For each field the authored value is
// validated before the route is compared with it, so a malformed definition is reported as such
// and not as a route mismatch.
Result<void> check_route_identity(std::string_view id, const json::Value& authored, const json::Value& route,
                                  const RouteContext& context) {
  // The exact key set is what allows the code below and the later checks to dereference results of
  // route.find directly. A key added to the route must be added here too, or each route carrying
  // it is refused.
  if (!has_exact_keys(route, {"agentId", "modelId", "modelTier", "effort", "permissionProfile",
                              "requiredCapabilities", "inputUsdPerMillionTokens", "outputUsdPerMillionTokens"})) {
    return refuse(fmt::format("V2 node {} route has unexpected or missing compiler fields", id));
  }
  // The agent is mandatory in the authored executor: a missing one fails both halves of this test.
  // Past this point it is a string, which the comparison with the route's agent relies on.
  const json::Value* agent = authored.find("agent");
  if (!is_one_of(kRouteAgents, agent) && !(agent != nullptr && agent->as_string() && *agent->as_string() == "auto")) {
    return refuse(fmt::format("V2 node {} executor.agent is invalid", id));
  }
  const json::Value* authored_model = authored.find("modelId");
  if (authored_model != nullptr && !authored_model->is_string()) {
    return refuse(fmt::format("V2 node {} executor.modelId must be a string", id));
  }
  const json::Value* authored_tier = authored.find("modelTier");
  if (authored_tier != nullptr && !is_one_of(kModelTiers, authored_tier)) {
    return refuse(fmt::format("V2 node {} executor.modelTier is invalid", id));
  }
  const json::Value* independent = authored.find("independentFromDependencies");
  if (independent != nullptr && !independent->is_bool()) {
    return refuse(fmt::format("V2 node {} executor.independentFromDependencies must be boolean", id));
  }
  const json::Value* agent_id = route.find("agentId");
  if (!is_one_of(kRouteAgents, agent_id)) return refuse(fmt::format("V2 node {} route agentId is invalid", id));
  const std::string& route_agent = *agent_id->as_string();
  // An authored "auto" leaves the choice open, while a named agent binds the route: authored
  // "codex" with a route to "opencode" is refused.
  if (*agent->as_string() != "auto" && *agent->as_string() != route_agent) {
    return refuse(fmt::format("V2 node {} route violates its authored agent", id));
  }
  // Without an allowedAgents array in the policy there is no restriction at this step. An array
  // that is present but empty matches nothing and so refuses whichever agent the route names.
  if (const json::Array* allowed = context.policy.find("allowedAgents") != nullptr
                                       ? context.policy.find("allowedAgents")->as_array()
                                       : nullptr) {
    if (std::find(allowed->begin(), allowed->end(), *agent_id) == allowed->end()) {
      return refuse(fmt::format("V2 node {} route violates allowedAgents", id));
    }
  }
  // An authored modelId must reappear in the route unchanged, as a whole-value comparison with no
  // trimming. When none was authored, the route's own model only has to pass the checks that
  // follow.
  const json::Value* route_model = route.find("modelId");
  if (authored_model != nullptr && !(*route_model == *authored_model)) {
    return refuse(fmt::format("V2 node {} route violates its authored modelId", id));
  }
  const std::string* model = route_model->as_string();
  // The route must carry an authored model id exactly as written (compared
  // above), blanks around it included, so only a blank id is refused here.
  if (model == nullptr || is_blank(*model) || !is_one_of(kModelTiers, route.find("modelTier"))) {
    return refuse(fmt::format("V2 node {} route model is invalid", id));
  }
  return {};
}

// Checks the form of both prices first and then, only under a cost ceiling, that the cost can
// actually be computed. Needs check_route_identity to have passed, because it dereferences
// agentId.
Result<void> check_route_prices(std::string_view id, const json::Value& route, const RouteContext& context) {
  for (std::string_view key : {"inputUsdPerMillionTokens", "outputUsdPerMillionTokens"}) {
    const json::Value* price = route.find(key);
    if (price == nullptr || !(price->is_null() || is_finite_non_negative_number(*price))) {
      return refuse(fmt::format("V2 node {} route {} must be null or finite and non-negative", id, key));
    }
  }
  // Without maxCostUsd in the run budget a null price is acceptable. With it, the same null price
  // is refused below, since spending could not be worked out from the token counts. The test is
  // for the key's presence, not for its value.
  if (context.run_budget.find("maxCostUsd") == nullptr) return {};
  const std::string& agent = *route.find("agentId")->as_string();
  const std::optional<bool> reports_cost = agent_reports_cost(agent);
  if (!reports_cost) return refuse(fmt::format("V2 node {} cost-budget route has an unsupported provider", id));
  if (!*reports_cost || !route.find("inputUsdPerMillionTokens")->is_number() ||
      !route.find("outputUsdPerMillionTokens")->is_number()) {
    return refuse(fmt::format("V2 node {} cannot enforce budget.maxCostUsd with provider {}", id, agent));
  }
  return {};
}

// Derives the effort and permission profile the route should carry from the authored executor and
// the policy, then demands equality. A route that is merely stricter than the authored profile is
// refused as well.
Result<void> check_route_authority(std::string_view id, const json::Value& authored, const json::Value& route,
                                   const RouteContext& context) {
  const json::Value* effort = authored.find("effort");
  if (effort != nullptr && !effort->is_null() && !effort->is_string()) {
    return refuse(fmt::format("V2 node {} executor.effort is invalid", id));
  }
  // With no effort authored, or a null or blank one, the expectation stays a default-constructed
  // value. Otherwise it is the trimmed text, so an authored " high " requires "high" in the route.
  // This differs from modelId, which is compared untrimmed.
  json::Value expected_effort;
  if (effort != nullptr && effort->is_string() && !is_blank(*effort->as_string())) {
    expected_effort = trim_white_space(*effort->as_string());
  }
  const json::Value* route_effort = route.find("effort");
  if (route_effort == nullptr || !(*route_effort == expected_effort)) {
    return refuse(fmt::format("V2 node {} route effort differs from definitionSnapshot", id));
  }

  const json::Value* autonomy = context.policy.find("autonomy");
  if (autonomy == nullptr || !autonomy->is_string()) return refuse("V2 run autonomy disappeared");
  const json::Value* profile = authored.find("permissionProfile");
  if (profile != nullptr && !profile->is_null() && !profile->is_string()) {
    return refuse(fmt::format("V2 node {} executor.permissionProfile must be a string", id));
  }
  // A node without its own profile inherits the run's autonomy, and the route must then name that
  // same text.
  const json::Value* authored_profile = profile != nullptr && profile->is_string() ? profile : autonomy;
  const std::optional<int> profile_rank = permission_rank(authored_profile);
  const std::optional<int> autonomy_rank = permission_rank(autonomy);
  const json::Value* route_profile = route.find("permissionProfile");
  // The autonomy is an upper bound. With autonomy "guarded" (1), an authored "autonomous" (2) is
  // refused because 1 < 2, while "supervised" (0) passes if the route says "supervised" too. A
  // text without a rank is refused before the ranks are dereferenced.
  if (!profile_rank || !autonomy_rank || *autonomy_rank < *profile_rank || !route_profile->is_string() ||
      !(*route_profile == *authored_profile)) {
    return refuse(fmt::format("V2 node {} route permission exceeds the authored policy", id));
  }
  return {};
}

// Rebuilds the capability list from the definition and requires the route to hold exactly that
// list. A capability too many is refused just like a missing one.
Result<void> check_route_capabilities(std::string_view id, const json::Value& definition_node,
                                      const json::Value& authored, const json::Value& route,
                                      const RouteContext& context) {
  // These two are required of each route, whatever the node authored. Authored capabilities and
  // those implied by inputs and budget are added on top.
  std::vector<std::string> expected = {"interrupt", "permission_control"};
  if (const json::Value* authored_capabilities = authored.find("requiredCapabilities")) {
    const json::Array* items = authored_capabilities->as_array();
    if (items == nullptr) return refuse(fmt::format("V2 node {} requiredCapabilities must be an array", id));
    for (const json::Value& item : *items) {
      if (!is_one_of(kCapabilities, &item)) {
        return refuse(fmt::format("V2 node {} requiredCapabilities contains an invalid capability", id));
      }
      expected.push_back(*item.as_string());
    }
  }
  if (has_image_input(definition_node)) expected.emplace_back("image_input");
  // The definition snapshot's budget decides here, whereas the price check reads the run budget.
  // Only the presence of a limit matters, not its amount.
  if (context.snapshot_budget.find("maxCostUsd") != nullptr) expected.emplace_back("cost_reporting");
  if (context.snapshot_budget.find("maxInputTokens") != nullptr ||
      context.snapshot_budget.find("maxOutputTokens") != nullptr) {
    expected.emplace_back("usage_reporting");
  }
  // Array equality depends on order, so the list is put into one canonical form, sorted and
  // without duplicates; unique removes only neighbours and needs the sort before it. Authored
  // ["subagents", "interrupt"] with a maxCostUsd gives ["cost_reporting", "interrupt",
  // "permission_control", "subagents"], and the route must list them in that order.
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  json::Array expected_array(expected.begin(), expected.end());
  const json::Value* route_capabilities = route.find("requiredCapabilities");
  if (route_capabilities == nullptr || !(*route_capabilities == json::Value(std::move(expected_array)))) {
    return refuse(fmt::format("V2 node {} route capabilities differ from definitionSnapshot", id));
  }
  return {};
}

}  // namespace

// The order also decides which message is reported when several rules fail at once.
Result<void> check_executor_route(std::string_view node_id, const json::Value& definition_node,
                                  const json::Value& authored, const json::Value& route, const RouteContext& context) {
  QZ_TRY_VOID(check_route_identity(node_id, authored, route, context));
  QZ_TRY_VOID(check_route_prices(node_id, route, context));
  QZ_TRY_VOID(check_route_authority(node_id, authored, route, context));
  return check_route_capabilities(node_id, definition_node, authored, route, context);
}

// Compares the agents finally routed, so two nodes authored as "auto" still clash if both resolve
// to the same one. Only the ids listed under a node in `incoming` are looked at; their own
// dependencies are not followed. Each definition node marked independent must have a text id,
// which is dereferenced unchecked.
Result<void> check_route_independence(const json::Array& definition_nodes, const NodeMap& resolved,
                                      const Adjacency& incoming) {
  for (const json::Value& node : definition_nodes) {
    const json::Value* executor = node.find("executor");
    const json::Value* independent = executor != nullptr ? executor->find("independentFromDependencies") : nullptr;
    // Only a literal true asks for the check; a missing flag, false or a value that is not a
    // boolean skips the node.
    if (independent == nullptr || independent->as_bool() != std::optional<bool>(true)) continue;
    const std::string& id = *string_member(node, "id");
    const auto own = resolved.find(id);
    const json::Value* own_executor = own != resolved.end() ? own->second->find("executor") : nullptr;
    const std::string* agent = own_executor != nullptr ? string_member(*own_executor, "agentId") : nullptr;
    if (agent == nullptr) return refuse(fmt::format("V2 independent node {} has no route", id));
    const auto dependencies = incoming.find(id);
    // A node with nothing before it is independent, but it must still have had a route, because
    // that test comes first.
    if (dependencies == incoming.end()) continue;
    for (const std::string& dependency : dependencies->second) {
      const auto other = resolved.find(dependency);
      if (other == resolved.end()) continue;
      const json::Value* other_executor = other->second->find("executor");
      const std::string* other_agent =
          other_executor != nullptr ? string_member(*other_executor, "agentId") : nullptr;
      // A dependency without an agent cannot clash and is passed over. If "b" is marked
      // independent, depends on "a" and both are routed to "codex", the refusal names b and a.
      if (other_agent != nullptr && *other_agent == *agent) {
        return refuse(fmt::format("V2 node {} is not independent from dependency {}", id, dependency));
      }
    }
  }
  return {};
}

}  // namespace qz::orchestration::plan
