#pragma once
// A refused tool call as a turn's end reports it, in every family's
// interface events.

#include <string>

#include "core/json/value.hpp"

namespace qz::agents {

// A tool call the CLI refused during a turn.
struct PermissionDenial {
  std::string tool_name = {};
  std::string tool_use_id = {};
  json::Value tool_input = {};
  friend bool operator==(const PermissionDenial&, const PermissionDenial&) = default;
};

}  // namespace qz::agents
