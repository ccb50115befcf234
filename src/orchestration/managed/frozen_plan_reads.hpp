#pragma once
// The small reads of a frozen plan document that the managed-session checks
// share: a text field, the authored edge list and a node by its id. Pure.

#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace qz::orchestration::managed {

// The field when it is a JSON text, else null.
[[nodiscard]] const std::string* text_field(const json::Value& object, std::string_view key);
// `definitionSnapshot.edges` when present, else `edges`; null when neither.
[[nodiscard]] const json::Value* authored_edge_list(const json::Value& plan);
// The first element of `nodes` whose `id` text equals the id byte for byte.
[[nodiscard]] const json::Value* find_plan_node(const json::Value& plan, std::string_view node_id);

}  // namespace qz::orchestration::managed
