#pragma once
// The budget an attempt holds while it is active: its node's frozen token
// estimates and, priced at the node's frozen executor rates, their cost. A
// node without an executor holds nothing. A writer runs its review gates as
// pre-merge reviews charged to its own attempt, so it also holds the
// estimate of every read-only review gate of its pre-merge frontier that no
// foreign writer feeds; such a gate, once every writer it reviews has
// succeeded, merged and durably absorbed its completed review (the stored
// terminal equal to the writer's attested one), holds nothing of its own.
// Reads only, on the caller's connection inside its transaction.

#include <cstdint>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::storage {
class Connection;
}

namespace qz::orchestration {

struct OrchestrationRun;

struct AttemptReservation {
  double cost_usd = 0.0;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
};

// Which dimensions of the run budget have a ceiling.
struct BudgetCeilingFlags {
  bool cost = false;
  bool input_tokens = false;
  bool output_tokens = false;
};

// A dimension with a ceiling (cost needs both token counts) requires its
// durable estimate ("V2 node {id} has no durable non-negative {key}
// estimate") and, for cost, the frozen rates ("V2 cost budget cannot admit
// node {id} without a frozen input rate", then "output rate"). Without a
// ceiling an estimate is reserved when it is usable and 0 otherwise, so an
// unlimited run still records what it expects to spend.
Result<AttemptReservation> reserve_attempt_projection(storage::Connection& connection, const OrchestrationRun& run,
                                                      const json::Value& node, BudgetCeilingFlags ceilings);

}  // namespace qz::orchestration
