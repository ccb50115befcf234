/*
 * Looks up pieces of a plan's JSON tree and returns pointers into the caller's document, which
 * must outlive them; an absent piece gives null.
 */
#include "orchestration/managed/frozen_plan_reads.hpp"

namespace qz::orchestration::managed {

const std::string* text_field(const json::Value& object, std::string_view key) {
  const json::Value* value = object.find(key);
  return value != nullptr ? value->as_string() : nullptr;
}

const json::Value* authored_edge_list(const json::Value& plan) {
  // A snapshot without edges falls through to the top-level list. An edges value that is present
  // wins whatever its type, JSON null included, so the caller must still check that it is an
  // array.
  if (const json::Value* snapshot = plan.find("definitionSnapshot"); snapshot != nullptr) {
    if (const json::Value* edges = snapshot->find("edges"); edges != nullptr) return edges;
  }
  return plan.find("edges");
}

const json::Value* find_plan_node(const json::Value& plan, std::string_view node_id) {
  const json::Value* nodes = plan.find("nodes");
  if (nodes == nullptr || !nodes->is_array()) return nullptr;
  for (const auto& node : *nodes->as_array()) {
    const std::string* id = text_field(node, "id");
    if (id != nullptr && *id == node_id) return &node;
  }
  return nullptr;
}

}  // namespace qz::orchestration::managed
