/*
 * Guards the loop run rows: a run is saved only when its columns are valid and its JSON document
 * repeats them. Saving checks the columns first, then the document, and only then reaches the
 * database. Reading, listing and deleting check just their argument and do not examine the stored
 * document again. Database errors are given a prefix naming the operation that failed, while check
 * failures are returned as they are.
 */
#include "terminal/loops/loop_run_store.hpp"

#include <algorithm>
#include <array>

#include "core/app_error.hpp"
#include "core/json/parse.hpp"
#include "core/white_space.hpp"

namespace qz::terminal {
namespace loop_run_store_detail {

// Compared byte for byte, so "Running" is refused. A new status has to be added here before a run
// carrying it can be saved.
constexpr std::array<std::string_view, 8> kStatuses = {"queued",        "running",   "pausing",   "paused",
                                                       "waiting_quota", "completed", "cancelled", "failed"};

std::string field_mismatch(std::string_view member) {
  return "Loop snapshot field `" + std::string(member) + "` does not match its indexed value";
}

// An absent member, a value held as a double and one that does not fit a signed 64-bit integer all
// count as unequal, so no rounding can make two timestamps agree.
bool integer_equals(const json::Value* value, std::int64_t expected) {
  if (value == nullptr || value->is_double()) return false;
  auto number = value->as_i64();
  return number.has_value() && *number == expected;
}

// The document agrees with the columns it is indexed by.
Result<void, std::string> check_snapshot(const terminal::LoopRunRecord& run) {
  // Measured before parsing, so that an oversized document costs no parse.
  if (run.data_json.size() > kLoopSnapshotLimitBytes) {
    return fail(std::string("Loop snapshot exceeds the 16 MiB persistence limit"));
  }
  auto parsed = json::parse(run.data_json);
  if (!parsed.has_value()) return fail("Invalid loop snapshot JSON: " + parsed.error().display());
  if (!parsed->is_object()) return fail(std::string("Loop snapshot must be a JSON object"));
  const json::Value* version = parsed->find("schemaVersion");
  // Only the integer 1 passes; a missing version gets the same message as an unknown one.
  if (version == nullptr || version->is_double() || version->as_u64() != std::optional<std::uint64_t>(1)) {
    return fail(std::string("Unsupported loop snapshot schemaVersion"));
  }
  const std::pair<std::string_view, const std::string*> texts[] = {
      {"id", &run.id}, {"projectPath", &run.project_path}, {"sessionId", &run.session_id}, {"status", &run.status}};
  // Stops at the first member that disagrees, in the order of the table. A missing member, one
  // that is not a string and one with another text share a single message.
  for (const auto& [member, expected] : texts) {
    const json::Value* value = parsed->find(member);
    const std::string* text = value == nullptr ? nullptr : value->as_string();
    if (text == nullptr || *text != *expected) return fail(field_mismatch(member));
  }
  if (!integer_equals(parsed->find("createdAt"), run.created_at)) return fail(field_mismatch("createdAt"));
  if (!integer_equals(parsed->find("updatedAt"), run.updated_at)) return fail(field_mismatch("updatedAt"));
  return {};
}

Result<void, std::string> require_id(std::string_view id) {
  if (is_blank(id)) return fail(std::string("Loop id is required"));
  return {};
}

}  // namespace loop_run_store_detail

// The cheap column checks run before the document is parsed, and the comparison relies on them:
// once the document equals the columns, its id, status and timestamps are known to be valid as
// well.
Result<void, std::string> store_loop_run_state(storage::Database& database, const terminal::LoopRunRecord& run) {
  namespace d = loop_run_store_detail;
  if (is_blank(run.id) || is_blank(run.project_path) || is_blank(run.session_id)) {
    return fail(std::string("Loop id, project path, and session id are required"));
  }
  if (std::ranges::find(d::kStatuses, run.status) == d::kStatuses.end()) {
    return fail("Unsupported loop status: " + run.status);
  }
  // Zero and equal times are allowed: created 100 with updated 100 passes, updated 99 does not.
  if (run.created_at < 0 || run.updated_at < run.created_at) return fail(std::string("Loop timestamps are invalid"));
  QZ_TRY_VOID(d::check_snapshot(run));
  auto saved = terminal::upsert_loop_run_row(database, run);
  if (!saved.has_value()) return fail("Failed to save Loop run: " + saved.error().display());
  return {};
}

// An empty optional from the row lookup is passed on as a success; only a blank id or a database
// error makes this fail.
Result<std::optional<terminal::LoopRunRecord>, std::string> read_loop_run_state(storage::Database& database,
                                                                               std::string_view id) {
  QZ_TRY_VOID(loop_run_store_detail::require_id(id));
  auto run = terminal::get_loop_run_row(database, id);
  if (!run.has_value()) return fail("Failed to load Loop run: " + run.error().display());
  return std::move(*run);
}

Result<std::vector<terminal::LoopRunRecord>, std::string> query_loop_run_states(
    storage::Database& database, std::optional<std::string_view> project_path) {
  // An absent path means no filter. A blank one is refused rather than taken to mean the same, so
  // that a caller who lost its path does not receive the runs of every project.
  if (project_path.has_value() && is_blank(*project_path)) {
    return fail(std::string("Project path cannot be empty when filtering loop runs"));
  }
  auto runs = terminal::list_loop_run_rows(database, project_path);
  if (!runs.has_value()) return fail("Failed to list Loop runs: " + runs.error().display());
  return std::move(*runs);
}

// A blank id is refused before the database is asked to delete anything.
Result<void, std::string> remove_loop_run_state(storage::Database& database, std::string_view id) {
  QZ_TRY_VOID(loop_run_store_detail::require_id(id));
  auto removed = terminal::delete_loop_run_row(database, id);
  if (!removed.has_value()) return fail("Failed to delete Loop run: " + removed.error().display());
  return {};
}

}  // namespace qz::terminal
