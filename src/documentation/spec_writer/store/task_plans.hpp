#pragma once
// The spec writer's task plans (one opaque JSON document per project, kept
// as text). Writers do not look at the changed-row count: an id or project
// that matches nothing succeeds. Readers of "the latest" row take the most
// recently updated one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::documentation::store {

// "Get task plan failed: " + error; absent when the project has no active plan.
Result<std::optional<std::string>> get_active_task_plan_json(storage::Database& database,
                                                             std::string_view project_path);
// "Get active plan ID failed: " + error.
Result<std::optional<std::string>> get_active_task_plan_id(storage::Database& database, std::string_view project_path);
// "Insert task plan failed: " + error.
Result<void> insert_active_task_plan(storage::Database& database, std::string_view id, std::string_view project_path,
                                     std::string_view plan_json);
// Rewrites every active plan of the project. "Update task plan failed: " + error.
Result<void> update_active_task_plan_json(storage::Database& database, std::string_view project_path,
                                          std::string_view plan_json);
// In one immediate transaction: every active plan of the project gets the
// new document, or a plan "spec-" + `created_millis` (the first free
// millisecond from there on) is inserted when the project has none, so two
// first saves cannot both insert. On failure `failed_step` says whether
// the lookup, the insert or the update failed. "Get active plan ID failed: ",
// "Insert task plan failed: ", "Update task plan failed: " + error.
enum class TaskPlanSaveStep { kLookup, kInsert, kUpdate };
Result<void> save_active_task_plan(storage::Database& database, std::string_view project_path,
                                   std::string_view plan_json, std::int64_t created_millis,
                                   TaskPlanSaveStep& failed_step);
// "Archive task plan failed: " + error.
Result<void> archive_task_plan(storage::Database& database, std::string_view id);
// "Delete task plan failed: " + error.
Result<void> delete_task_plan(storage::Database& database, std::string_view id);

}  // namespace qz::documentation::store
