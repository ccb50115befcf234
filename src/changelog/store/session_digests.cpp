/*
 * Loads and replaces a session's row in session_digests. The turn index stored here also feeds
 * load_changelog_turn_context, which numbers the next turn past it, so a change to its meaning
 * reaches turn numbering too.
 */
#include "changelog/store/session_digests.hpp"

#include "storage/database.hpp"
#include "storage/query/query.hpp"

namespace qz::changelog {

Result<std::optional<SessionDigest>> get_session_digest_row(storage::Database& database, std::string_view session_id) {
  return database.with_connection([&](storage::Connection& connection) {
    return storage::with_context(
        storage::query_optional_row(
            connection,
            "SELECT session_id, digest, updated_at, last_turn_index FROM session_digests WHERE session_id = ?1",
            [](const storage::Row& row) -> Result<SessionDigest, storage::SqlError> {
              // All four columns are required: an unreadable value fails the load instead of
              // passing for a missing digest.
              SessionDigest digest;
              QZ_TRY(digest.session_id, row.text(0));
              QZ_TRY(digest.digest, row.text(1));
              QZ_TRY(digest.updated_at, row.text(2));
              QZ_TRY(digest.last_turn_index, row.int32(3));
              return digest;
            },
            session_id),
        "Load session digest failed: ");
  });
}

Result<void> upsert_session_digest(storage::Database& database, std::string_view session_id, std::string_view digest,
                                   std::string_view updated_at, std::int32_t last_turn_index) {
  return database.with_connection([&](storage::Connection& connection) -> Result<void> {
    // One statement covers both cases, so no separate existence check can go stale. The update
    // reuses ?2 to ?4, so both paths store the same values: a stored turn index of 7 becomes 5
    // when 5 is given.
    QZ_TRY_VOID(storage::with_context(
        storage::execute_sql_with_params(
            connection,
            "INSERT INTO session_digests (session_id, digest, updated_at, last_turn_index) VALUES (?1, ?2, ?3, ?4) "
            "ON CONFLICT(session_id) DO UPDATE SET digest = ?2, updated_at = ?3, last_turn_index = ?4",
            session_id, digest, updated_at, last_turn_index),
        "Upsert session digest failed: "));
    return {};
  });
}

}  // namespace qz::changelog
