#pragma once
// Whether a scheduled job names at least one attached project task. The job
// keeps its task list as the interface's JSON array text; the test looks for
// a quoted id without parsing it, so a truncated array still counts.

#include <optional>
#include <string>

namespace qz::scheduler {

[[nodiscard]] bool has_attached_task_ids(const std::optional<std::string>& task_ids);

}  // namespace qz::scheduler
