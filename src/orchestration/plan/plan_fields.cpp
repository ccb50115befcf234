/*
 * Reads typed fields out of a plan's JSON objects and turns a missing or ill-typed one into an
 * invalid-request error that names the key. The array pointers, text views and id lists it hands
 * back are borrowed from the JSON value, which must outlive them; only read_node_text builds a new
 * value.
 */
#include "orchestration/plan/plan_fields.hpp"

#include <fmt/format.h>

#include <unordered_set>

#include "core/white_space.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/plan/plan_terms.hpp"

namespace qz::orchestration::plan {

std::unexpected<AppError> refuse(std::string_view message) { return fail(invalid_orchestration_request(message)); }

Result<const json::Array*> array_field(const json::Value& object, std::string_view key) {
  const json::Value* value = object.find(key);
  if (value == nullptr || !value->is_array()) return refuse(fmt::format("V2 plan field {} must be an array", key));
  return value->as_array();
}

Result<std::string_view> required_text(const json::Value& object, std::string_view key) {
  const std::string* text = string_member(object, key);
  if (text == nullptr || is_blank(*text)) return refuse(fmt::format("V2 plan field {} must be a non-empty string", key));
  // Trimming hides surrounding white space: " a " is returned as "a". Callers that need the exact
  // spelling test is_trimmed on the raw member as well.
  return trim_white_space(*text);
}

Result<const json::Value*> optional_object_field(const json::Value& object, std::string_view key) {
  const json::Value* value = object.find(key);
  // A null pointer is a success here, so callers test the result first and then the pointer.
  if (value == nullptr || value->is_null()) return nullptr;
  if (!value->is_object()) return refuse(fmt::format("V2 definition field {} must be an object", key));
  return value;
}

Result<json::Value> read_node_text(const json::Value& node, std::string_view key) {
  const json::Value* value = node.find(key);
  if (value == nullptr || value->is_null()) return json::Value();
  const std::string* text = value->as_string();
  if (text == nullptr) return refuse(fmt::format("V2 node field {} must be a string", key));
  const std::string_view trimmed = trim_white_space(*text);
  // Text of only white space, such as "  ", trims to nothing and reads the same as an absent
  // field.
  if (trimmed.empty()) return json::Value();
  return json::Value(trimmed);
}

Result<std::vector<std::string_view>> node_id_list(const json::Value& node, std::string_view node_id,
                                                   std::string_view key) {
  QZ_TRY(const json::Array* items, array_field(node, key));
  std::vector<std::string_view> ids;
  ids.reserve(items->size());
  std::unordered_set<std::string_view> seen;
  for (std::size_t i = 0; i < items->size(); ++i) {
    const std::string* id = (*items)[i].as_string();
    if (id == nullptr || is_blank(*id)) {
      return refuse(fmt::format("V2 node {} field {}[{}] must be a non-empty node id", node_id, key, i));
    }
    if (!is_trimmed(*id)) {
      return refuse(fmt::format("V2 node {} field {}[{}] must not contain surrounding whitespace", node_id, key, i));
    }
    // Padded ids were refused above, so "a" and "a " cannot pass as two ids; ["b", "c", "b"] is
    // refused at index 2.
    if (!seen.insert(*id).second) {
      return refuse(fmt::format("V2 node {} field {} contains duplicate node {}", node_id, key, *id));
    }
    ids.push_back(*id);
  }
  return ids;
}

}  // namespace qz::orchestration::plan
