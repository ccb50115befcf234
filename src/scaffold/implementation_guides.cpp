/*
 * Stands between callers and the guide store: each function makes one store call and turns its
 * error into a sentence that starts with the operation that failed. Nothing is kept between calls;
 * the state is in the database passed in. The guide's JSON goes through as plain text and is not
 * parsed or checked here.
 */
#include "scaffold/implementation_guides.hpp"

#include "core/displayed_error.hpp"
#include "core/log/log.hpp"
#include "scaffold/store/implementation_guides.hpp"
#include "storage/database.hpp"

namespace qz::scaffold {
namespace {

constexpr const char* kGuideLogTarget = "quillarbor_lib::commands::guide";

}  // namespace

Result<std::string, std::string> save_guide(storage::Database& database, const std::string& project_path,
                                            const std::string& data_json, std::int64_t now_ms) {
  // Starts at clearing, so a failure before the store moves the step on is reported as one of
  // clearing. It is read only after an error, to choose the prefix.
  store::GuideSaveStep failed_step = store::GuideSaveStep::kClearing;
  auto saved = store::replace_project_guide(database, project_path, data_json, now_ms, failed_step);
  if (!saved.has_value()) {
    const char* prefix = failed_step == store::GuideSaveStep::kClearing ? "Failed to clear existing guides: "
                                                                           : "Failed to save guide: ";
    return fail(prefix + saved.error().display());
  }
  QZ_LOG_INFO(kGuideLogTarget, "Saved implementation guide {} for {}", *saved, project_path);
  // The value is the new guide's id, the one that update_guide_data and delete_guide take.
  return std::move(*saved);
}

Result<std::optional<ImplementationGuide>, std::string> load_guide(storage::Database& database,
                                                                   const std::string& project_path) {
  QZ_TRY(std::optional<store::GuideRow> row,
         displayed(store::get_latest_guide(database, project_path), "Failed to load guide: "));
  // A project without a guide is not an error: the result succeeds and holds an empty optional, so
  // callers must test both levels.
  if (!row.has_value()) return std::optional<ImplementationGuide>{};
  return std::optional<ImplementationGuide>{ImplementationGuide{std::move(row->id), std::move(row->data_json)}};
}

Result<void, std::string> update_guide_data(storage::Database& database, const std::string& guide_id,
                                            const std::string& data_json) {
  QZ_TRY(bool found,
         displayed(store::update_guide_data_json(database, guide_id, data_json), "Failed to update guide: "));
  // The statement itself worked but matched no guide. It is turned into an error so that an edit
  // to a deleted guide does not look saved.
  if (!found) return fail("Failed to update guide: Guide not found: " + guide_id);
  return {};
}

Result<void, std::string> delete_guide(storage::Database& database, const std::string& guide_id) {
  // A store error returns from here, so the log line below is written only after a success.
  // Whether the id existed is not checked, unlike in update_guide_data.
  QZ_TRY_VOID(displayed(store::delete_guide(database, guide_id), "Failed to delete guide: "));
  QZ_LOG_INFO(kGuideLogTarget, "Deleted implementation guide {}", guide_id);
  return {};
}

// Works by project path instead of guide id, for a caller that wants all of a project's guides
// gone without looking up their ids.
Result<void, std::string> delete_guides_for_project(storage::Database& database, const std::string& project_path) {
  QZ_TRY_VOID(displayed(store::delete_guides_for_project(database, project_path),
                        "Failed to delete guides for project: "));
  QZ_LOG_INFO(kGuideLogTarget, "Deleted all guides for {}", project_path);
  return {};
}

}  // namespace qz::scaffold
