#pragma once
// A project's implementation guide (one opaque JSON document per project,
// kept as text). Writers do not look at the changed-row count: an id or
// project that matches nothing succeeds. Readers of "the latest" row take
// the most recently updated one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::scaffold::store {

struct GuideRow {
  std::string id;
  std::string data_json;
  friend bool operator==(const GuideRow&, const GuideRow&) = default;
};
// "Get guide failed: " + error.
Result<std::optional<GuideRow>> get_latest_guide(storage::Database& database, std::string_view project_path);
// Whether a guide had that id. "Update guide failed: " + error.
Result<bool> update_guide_data_json(storage::Database& database, std::string_view id, std::string_view data_json);
// "Delete guide failed: " + error; an unknown id succeeds.
Result<void> delete_guide(storage::Database& database, std::string_view id);
// In one transaction: the project's guides go and the new one is inserted
// under "guide-<ms>", the first millisecond from `now_ms` on that no guide
// has taken; a failure keeps the previous guide. Answers the id; on failure
// `failed_step` says whether the old guides were being cleared.
// "Begin save guide: ", "Delete guides for project failed: ",
// "Insert guide failed: ", "Commit save guide: " + error.
enum class GuideSaveStep { kClearing, kSaving };
Result<std::string> replace_project_guide(storage::Database& database, std::string_view project_path,
                                          std::string_view data_json, std::int64_t now_ms, GuideSaveStep& failed_step);
// "Delete guides for project failed: " + error.
Result<void> delete_guides_for_project(storage::Database& database, std::string_view project_path);

}  // namespace qz::scaffold::store
