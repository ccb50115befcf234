#pragma once
// The rule step shared by the engine's checks: a broken rule is the one
// closed-schema text.

#include <string>

#include "core/result.hpp"
#include "remote/task_share/engine/closed_schema.hpp"

namespace qz::remote::engine_internal {

// The canonical bytes of a snapshot whose board state was just built from
// it (its rules hold): the encoding and the frame limit only.
Result<std::string, std::string> encode_checked_snapshot(const TaskSyncV2Snapshot& snapshot);

inline Result<void, std::string> require_rule(bool rule) {
  if (!rule) return fail(closed_schema_error());
  return {};
}

}  // namespace qz::remote::engine_internal
