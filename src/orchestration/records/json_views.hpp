#pragma once
// JSON forms shared by several orchestration operations: the node id set of
// a frozen plan (for the terminal node audit), an approval as the object
// embedded in proofs and returned by the approval commands, and the entries
// naming the descendant steps a retry or a reassignment invalidated.

#include <string>
#include <unordered_set>
#include <vector>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "orchestration/records/step_attempt.hpp"
#include "orchestration/records/stored_records.hpp"

namespace qz::orchestration {

// The ids exactly as stored (untrimmed; the empty text counts). A node that
// is not an object with a string id fails with "frozen V2 node has no id".
Result<std::unordered_set<std::string>> frozen_node_id_set(const json::Array& nodes);

// All 17 keys in record order, null for every absent value.
json::Value approval_to_json(const OrchestrationApproval& approval);

// One {"stepId", "attempt", "previousAttempt"} object per record, in order.
json::Value invalidated_descendant_entries(const std::vector<OrchestrationStepAttempt>& records);

}  // namespace qz::orchestration
