/*
 * Trims the stored text, rules out its empty forms and then accepts it if it holds a double quote.
 */
#include "scheduler/attached_tasks.hpp"

#include <string_view>

#include "core/white_space.hpp"

namespace qz::scheduler {

bool has_attached_task_ids(const std::optional<std::string>& task_ids) {
  if (!task_ids.has_value()) return false;
  const std::string_view trimmed = trim_white_space(*task_ids);
  if (trimmed.empty() || trimmed == "[]" || trimmed == "null") return false;
  // Thus [1,2] counts as no task.
  return trimmed.find('"') != std::string_view::npos;
}

}  // namespace qz::scheduler
