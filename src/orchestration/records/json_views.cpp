/*
 * Converts plan nodes and stored records into the id set and JSON values that several operations
 * share. The first bad node fails the whole id set, while the two encoders return plain values
 * with no failure path.
 */
#include "orchestration/records/json_views.hpp"

#include "core/json/codec.hpp"
#include "orchestration/model/orchestration_errors.hpp"

namespace qz::orchestration {

Result<std::unordered_set<std::string>> frozen_node_id_set(const json::Array& nodes) {
  std::unordered_set<std::string> ids;
  for (const json::Value& node : nodes) {
    const json::Value* id = node.find("id");
    if (id == nullptr || !id->is_string()) return fail(invalid_orchestration_request("frozen V2 node has no id"));
    // A repeated id collapses into one entry, so the set can be smaller than the node array.
    ids.insert(*id->as_string());
  }
  return ids;
}

json::Value approval_to_json(const OrchestrationApproval& approval) { return json::encode(approval); }

json::Value invalidated_descendant_entries(const std::vector<OrchestrationStepAttempt>& records) {
  json::Array entries;
  entries.reserve(records.size());
  for (const OrchestrationStepAttempt& record : records) {
    json::Object entry;
    entry.insert_or_assign("stepId", json::Value(record.node_id));
    entry.insert_or_assign("attempt", json::Value(record.attempt));
    // Plain subtraction: a record at attempt 3 gives previousAttempt 2, and attempt 1 would give
    // 0.
    entry.insert_or_assign("previousAttempt", json::Value(record.attempt - 1));
    entries.push_back(json::Value(std::move(entry)));
  }
  return json::Value(std::move(entries));
}

}  // namespace qz::orchestration
