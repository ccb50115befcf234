#pragma once
// What kind of task a request is and how dangerous a change it asks for: a
// fixed scoring over word tables, path patterns and command words, run on
// every compilation. Also the code areas the task's paths touch, which feed
// the risk. Pure.

#include <string>
#include <string_view>
#include <vector>

#include "project_context/compiler/retrieval_plan.hpp"
#include "project_context/engine/prompt_context_engine.hpp"

namespace qz::project_context {

struct TaskReading {
  TaskRisk risk = TaskRisk::kLow;
  TaskType type = TaskType::kMixed;
  std::vector<std::string> areas = {};  // distinct, sorted
};

[[nodiscard]] TaskReading classify_task_type(const TaskClassification& task);

// "explain" ... "mixed"; "low" ... "critical".
[[nodiscard]] std::string_view task_type_text(TaskType type);
[[nodiscard]] std::string_view task_risk_text(TaskRisk risk);

// The area label of each path (first matching prefix of this project's own
// tree, else its first one or two folders, "root" for a bare file name),
// distinct and sorted.
[[nodiscard]] std::vector<std::string> map_path_areas(const std::vector<std::string>& reading_paths);

}  // namespace qz::project_context
