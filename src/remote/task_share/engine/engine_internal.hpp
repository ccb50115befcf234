#pragma once
// The rule step shared by the engine's checks: a broken rule is the one
// closed-schema text.

#include <string>

#include "core/result.hpp"
#include "remote/task_share/engine/closed_schema.hpp"

namespace qz::remote::engine_internal {

inline Result<void, std::string> require_rule(bool rule) {
  if (!rule) return fail(closed_schema_error());
  return {};
}

}  // namespace qz::remote::engine_internal
