/*
 * Stores and loads one lineage row per target session. Saving checks the values before the
 * database is touched, writes the row with a single insert-or-replace statement, then goes through
 * the ordinary lookup so that the caller gets what the table holds, including the timestamp SQLite
 * set. Rejected values and SQL failures both come back as database errors, told apart by their
 * leading text.
 */
#include "git/handover/store/handover_lineage.hpp"

#include <fmt/format.h>

#include "core/white_space.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"

namespace qz::git {

namespace handover_lineage_detail {

AppError invalid(std::string_view detail) {
  return AppError::database(fmt::format("Invalid handover lineage: {}", detail));
}

// Checks run in parameter order and the first failure is the one reported. Blank values are
// refused, but nothing is trimmed: a value with spaces around it passes and is stored with them.
Result<void> check_lineage(std::string_view target_session_id, std::string_view source_session_id,
                           std::string_view source_provider, std::optional<std::string_view> source_model,
                           std::string_view checkpoint_content) {
  if (is_blank(target_session_id)) return fail(invalid("target_session_id must not be empty"));
  if (is_blank(source_session_id)) return fail(invalid("source_session_id must not be empty"));
  if (is_blank(source_provider)) return fail(invalid("source_provider must not be empty"));
  // An absent model is valid and is stored as NULL; a present but blank one is refused, so a blank
  // model never stands in for "unknown".
  if (source_model.has_value() && is_blank(*source_model)) {
    return fail(invalid("source_model must not be blank when provided"));
  }
  if (is_blank(checkpoint_content)) return fail(invalid("checkpoint_content must not be empty"));
  // The limit counts bytes, not characters, and is inclusive: 8388608 bytes pass, 8388609 fail.
  // Text outside ASCII reaches it with fewer characters.
  if (checkpoint_content.size() > kMaxHandoverCheckpointBytes) {
    return fail(invalid(fmt::format("checkpoint_content is {} bytes; maximum is {}", checkpoint_content.size(),
                                    kMaxHandoverCheckpointBytes)));
  }
  return {};
}

}  // namespace handover_lineage_detail

Result<std::optional<HandoverLineage>> get_handover_lineage(storage::Database& database,
                                                            std::string_view target_session_id) {
  if (is_blank(target_session_id)) {
    return fail(handover_lineage_detail::invalid("target_session_id must not be empty"));
  }
  return database.with_connection([&](storage::Connection& connection) {
    return storage::with_context(
        storage::query_optional_row(
            connection,
            "SELECT target_session_id, source_session_id, source_provider, source_model, checkpoint_content, "
            "created_at FROM handover_lineage WHERE target_session_id = ?1",
            [](const storage::Row& row) -> Result<HandoverLineage, storage::SqlError> {
              // The numbers are positions in the SELECT list above, counted from 0, so a column
              // added or moved there must be matched here. Only source_model is read as optional,
              // since it alone may be NULL. A column that cannot be read ends the mapping with its
              // error, which then gets the load prefix.
              HandoverLineage lineage;
              QZ_TRY(lineage.target_session_id, row.text(0));
              QZ_TRY(lineage.source_session_id, row.text(1));
              QZ_TRY(lineage.source_provider, row.text(2));
              QZ_TRY(lineage.source_model, row.optional_text(3));
              QZ_TRY(lineage.checkpoint_content, row.text(4));
              QZ_TRY(lineage.created_at, row.text(5));
              return lineage;
            },
            target_session_id),
        "Load handover lineage failed: ");
  });
}

// A failure after the write step does not mean that nothing was saved: an error from the read-back
// carries the load prefix although the row is already written. Repeating the call with the same
// values is harmless, because it replaces the same row.
Result<HandoverLineage> upsert_handover_lineage(storage::Database& database, std::string_view target_session_id,
                                                std::string_view source_session_id, std::string_view source_provider,
                                                std::optional<std::string_view> source_model,
                                                std::string_view checkpoint_content) {
  QZ_TRY_VOID(handover_lineage_detail::check_lineage(target_session_id, source_session_id, source_provider,
                                                     source_model, checkpoint_content));
  QZ_TRY_VOID(database.with_connection([&](storage::Connection& connection) -> Result<void> {
    // The conflict clause needs a unique target_session_id. On a conflict, "excluded" names the
    // values just offered, so a second save for a session replaces every other column, and a NULL
    // model overwrites a stored one. created_at therefore tells the time of the latest save, in
    // UTC, not of the first.
    QZ_TRY_VOID(storage::with_context(
        storage::execute_sql_with_params(
            connection,
            "INSERT INTO handover_lineage (target_session_id, source_session_id, source_provider, "
            "source_model, checkpoint_content, created_at) VALUES (?1, ?2, ?3, ?4, ?5, "
            "datetime('now')) ON CONFLICT(target_session_id) DO UPDATE SET source_session_id = "
            "excluded.source_session_id, source_provider = excluded.source_provider, "
            "source_model = excluded.source_model, checkpoint_content = "
            "excluded.checkpoint_content, created_at = datetime('now')",
            target_session_id, source_session_id, source_provider, source_model, checkpoint_content),
        "Save handover lineage failed: "));
    return {};
  }));
  // Read back under a second hold of the lock; a row deleted in between (a
  // session deletion) leaves the save done but nothing to show.
  QZ_TRY(std::optional<HandoverLineage> stored, get_handover_lineage(database, target_session_id));
  if (!stored.has_value()) return fail(AppError::database("Saved handover lineage could not be loaded afterwards"));
  return std::move(*stored);
}

}  // namespace qz::git
