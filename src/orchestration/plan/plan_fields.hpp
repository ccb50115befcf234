#pragma once
// The field readers of plan verification. Each refuses with the
// invalid-request error ("Invalid orchestration request: " + the message
// quoted beside it); the key read is named in the message.

#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/app_error.hpp"
#include "core/result.hpp"

namespace qz::orchestration::plan {

// Refuses with "Invalid orchestration request: " + message.
[[nodiscard]] std::unexpected<AppError> refuse(std::string_view message);

// The array under `key`; otherwise "V2 plan field {key} must be an array".
Result<const json::Array*> array_field(const json::Value& object, std::string_view key);

// The trimmed text of a string under `key` that is not blank; otherwise
// "V2 plan field {key} must be a non-empty string".
Result<std::string_view> required_text(const json::Value& object, std::string_view key);

// The object under `key`, nullptr when absent or null; any other value:
// "V2 definition field {key} must be an object".
Result<const json::Value*> optional_object_field(const json::Value& object, std::string_view key);

// A node's optional text: null when absent, null or blank, else the trimmed
// string; any other type: "V2 node field {key} must be a string".
Result<json::Value> read_node_text(const json::Value& node, std::string_view key);

// A node's list of node ids: an array (array_field) of strings, each not
// blank, without surrounding white space, none repeated. Messages:
// "V2 node {id} field {key}[{i}] must be a non-empty node id",
// "V2 node {id} field {key}[{i}] must not contain surrounding whitespace",
// "V2 node {id} field {key} contains duplicate node {other}".
Result<std::vector<std::string_view>> node_id_list(const json::Value& node, std::string_view node_id,
                                                   std::string_view key);

}  // namespace qz::orchestration::plan
