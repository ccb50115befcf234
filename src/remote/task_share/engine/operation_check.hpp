#pragma once
// The eight operation classes and the check every operation passes before it
// is written as a plaintext, after it is read from one and before it is
// merged. The check looks at the record alone; whether it still fits the
// board is the merge's question.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "remote/task_share/records/operation_records.hpp"

namespace qz::remote {

inline constexpr std::array<std::string_view, 8> kOperationClasses = {
    "task.create",       "task.restore",      "task.delete",         "task.fields.patch",
    "task.workflow.set", "task.position.set", "task.assignment.set", "task.assets.set"};

[[nodiscard]] bool is_operation_class(std::string_view op_class);

// 1 to 17 versioned field names in strictly ascending byte order.
[[nodiscard]] bool check_changed_fields(const std::vector<std::string>& changed_fields);

// Success or the closed-schema text at the first broken rule: version, kind
// and schema; counters; class; identifiers; the payload's task record;
// changed fields; their writer stamps; asset epochs; the class's rule.
Result<void, std::string> check_operation_event(const TaskSyncV2Event& event);

// The operation plaintext: the check, then its canonical text (at most
// 196568 bytes).
Result<std::string, std::string> canonical_event_bytes(const TaskSyncV2Event& event);

}  // namespace qz::remote
