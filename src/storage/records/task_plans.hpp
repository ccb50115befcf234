#pragma once
// Task plans and implementation guides (one opaque JSON document per project
// each, kept as text), and the session goal lookup. Writers do not look at
// the changed-row count: an id or project that matches nothing succeeds.
// Readers of "the latest" row take the most recently updated one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"

namespace qz::storage {

class Database;

// "Get task plan failed: " + error; absent when the project has no active plan.
Result<std::optional<std::string>> get_active_task_plan_json(Database& database, std::string_view project_path);
// "Get active plan ID failed: " + error.
Result<std::optional<std::string>> get_active_task_plan_id(Database& database, std::string_view project_path);
// "Insert task plan failed: " + error.
Result<void> insert_active_task_plan(Database& database, std::string_view id, std::string_view project_path,
                                     std::string_view plan_json);
// Rewrites every active plan of the project. "Update task plan failed: " + error.
Result<void> update_active_task_plan_json(Database& database, std::string_view project_path,
                                          std::string_view plan_json);
// In one immediate transaction: every active plan of the project gets the
// new document, or a plan `new_id` is inserted when the project has none, so
// two first saves cannot both insert. On failure `failed_step` says whether
// the lookup, the insert or the update failed. "Get active plan ID failed: ",
// "Insert task plan failed: ", "Update task plan failed: " + error.
enum class TaskPlanSaveStep { kLookup, kInsert, kUpdate };
Result<void> save_active_task_plan(Database& database, std::string_view project_path, std::string_view plan_json,
                                   std::string_view new_id, TaskPlanSaveStep& failed_step);
// "Archive task plan failed: " + error.
Result<void> archive_task_plan(Database& database, std::string_view id);
// "Delete task plan failed: " + error.
Result<void> delete_task_plan(Database& database, std::string_view id);

struct GuideRow {
  std::string id;
  std::string data_json;
  friend bool operator==(const GuideRow&, const GuideRow&) = default;
};
// "Get guide failed: " + error.
Result<std::optional<GuideRow>> get_latest_guide(Database& database, std::string_view project_path);
// Whether a guide had that id. "Update guide failed: " + error.
Result<bool> update_guide_data_json(Database& database, std::string_view id, std::string_view data_json);
// "Delete guide failed: " + error; an unknown id succeeds.
Result<void> delete_guide(Database& database, std::string_view id);
// In one transaction: the project's guides go and the new one is inserted
// under "guide-<ms>", the first millisecond from `now_ms` on that no guide
// has taken; a failure keeps the previous guide. Answers the id; on failure
// `failed_step` says whether the old guides were being cleared.
// "Begin save guide: ", "Delete guides for project failed: ",
// "Insert guide failed: ", "Commit save guide: " + error.
enum class GuideSaveStep { kClearing, kSaving };
Result<std::string> replace_project_guide(Database& database, std::string_view project_path,
                                          std::string_view data_json, std::int64_t now_ms, GuideSaveStep& failed_step);
// "Delete guides for project failed: " + error.
Result<void> delete_guides_for_project(Database& database, std::string_view project_path);

// Absent for an unknown session and for a NULL goal; an empty goal is "".
// "Load session goal failed: " + error.
Result<std::optional<std::string>> get_session_goal_summary(Database& database, std::string_view session_id);

}  // namespace qz::storage
