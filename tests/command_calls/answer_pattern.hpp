#pragma once
// Whether an answer has the shape a row expects (the pattern language is
// described in rows_file.hpp).

#include <optional>
#include <string>

#include "core/json/value.hpp"

namespace qz::command_calls {

// nullopt when `answer` matches `pattern`; else where and how it differs.
std::optional<std::string> mismatch(const json::Value& pattern, const json::Value& answer);

// The value at a dotted path of members and indices ("." the whole value), or
// nullptr.
const json::Value* value_at(const json::Value& root, const std::string& path);

}  // namespace qz::command_calls
