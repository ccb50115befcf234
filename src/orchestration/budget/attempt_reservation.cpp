#include "orchestration/budget/attempt_reservation.hpp"

#include <fmt/format.h>

#include <cmath>
#include <string>

#include "orchestration/orchestration_errors.hpp"
#include "orchestration/orchestration_run.hpp"
#include "orchestration/plan/plan_estimate.hpp"
#include "orchestration/plan/plan_terms.hpp"

namespace qz::orchestration {
namespace {

// The estimate under `key`: required when `needed`, else taken when durable.
Result<std::int64_t> token_reservation(const json::Value& node, std::string_view key, std::string_view node_id,
                                       bool needed) {
  auto estimate = plan::durable_token_estimate(node, key, node_id);
  if (estimate || needed) return estimate;
  return std::int64_t{0};
}

std::optional<double> frozen_rate(const json::Value& node, std::string_view key) {
  const json::Value* executor = node.find("executor");
  return plan::finite_non_negative(executor != nullptr ? executor->find(key) : nullptr);
}

}  // namespace

Result<AttemptReservation> reserve_attempt_projection(storage::Connection& /*connection*/,
                                                      const OrchestrationRun& /*run*/, const json::Value& node,
                                                      BudgetCeilingFlags ceilings) {
  const json::Value* id = node.find("id");
  if (id == nullptr || !id->is_string()) return fail(invalid_orchestration_request("V2 reservation node has no id"));
  const std::string& node_id = *id->as_string();

  AttemptReservation reservation;
  // A node with no executor (a gate, a barrier) spends no provider tokens,
  // whatever the budget limits.
  if (const json::Value* executor = node.find("executor"); executor == nullptr || executor->is_null()) {
    return reservation;
  }
  QZ_TRY(reservation.input_tokens,
         token_reservation(node, "inputTokens", node_id, ceilings.cost || ceilings.input_tokens));
  QZ_TRY(reservation.output_tokens,
         token_reservation(node, "outputTokens", node_id, ceilings.cost || ceilings.output_tokens));

  const std::optional<double> input_rate = frozen_rate(node, "inputUsdPerMillionTokens");
  const std::optional<double> output_rate = frozen_rate(node, "outputUsdPerMillionTokens");
  if (ceilings.cost && !input_rate) {
    return fail(invalid_orchestration_request(
        fmt::format("V2 cost budget cannot admit node {} without a frozen input rate", node_id)));
  }
  if (ceilings.cost && !output_rate) {
    return fail(invalid_orchestration_request(
        fmt::format("V2 cost budget cannot admit node {} without a frozen output rate", node_id)));
  }
  if (input_rate && output_rate) {
    const double cost = (*input_rate * static_cast<double>(reservation.input_tokens) +
                         *output_rate * static_cast<double>(reservation.output_tokens)) /
                        1000000;
    if (!std::isfinite(cost)) return fail(invalid_orchestration_request("V2 cost reservation total overflowed"));
    reservation.cost_usd = cost;
  }
  return reservation;
}

}  // namespace qz::orchestration
