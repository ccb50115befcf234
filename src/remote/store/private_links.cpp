/*
 * Lists the linked devices, marks a link revoked and counts a device's audit events, each with a
 * single statement on the database's connection. A revocation only updates the row, so the link
 * stays in the listing with its new status.
 */
#include "remote/store/private_links.hpp"

#include "storage/database.hpp"
#include "storage/query/query.hpp"

namespace qz::remote {
namespace {

// Columns are read by position, 0 to 11, so the order here must follow the SELECT in
// `load_private_links`. Swapping two text columns there would still compile and run, but would put
// values in the wrong fields.
Result<PrivateLink, storage::SqlError> map_private_link(const storage::Row& row) {
  PrivateLink link;
  QZ_TRY(link.id, row.text(0));
  QZ_TRY(link.account_id, row.text(1));
  QZ_TRY(link.device_id, row.text(2));
  QZ_TRY(link.device_name, row.text(3));
  QZ_TRY(link.device_platform, row.text(4));
  QZ_TRY(link.device_fingerprint, row.text(5));
  QZ_TRY(link.privilege_tier, row.text(6));
  QZ_TRY(link.status, row.text(7));
  QZ_TRY(link.created_at, row.int64(8));
  // The last three times may be NULL in the table and then stay empty, which keeps "never
  // happened" apart from a time of 0.
  QZ_TRY(link.suspended_at, row.optional_int64(9));
  QZ_TRY(link.revoked_at, row.optional_int64(10));
  QZ_TRY(link.last_connected_at, row.optional_int64(11));
  return link;
}

}  // namespace

Result<std::vector<PrivateLink>> load_private_links(storage::Database& database) {
  return database.with_connection([](storage::Connection& connection) {
    // There is no filter on status, so revoked and suspended links are listed too. Links with the
    // same `created_at` come in no fixed order.
    return storage::query_list(connection,
                               "SELECT id, account_id, device_id, device_name, device_platform, device_fingerprint, "
                               "privilege_tier, status, created_at, suspended_at, revoked_at, last_connected_at FROM "
                               "private_links ORDER BY created_at DESC",
                               storage::ListSentences{"Prepare list links: ", "Row links: ", "Row links: "},
                               map_private_link);
  });
}

Result<void> mark_private_link_revoked(storage::Database& database, std::string_view link_id, std::int64_t now) {
  // A link that is already gone has nothing left to revoke: the call succeeds
  // without changing a row, so a revocation may be repeated safely.
  return database.with_connection([&](storage::Connection& connection) -> Result<void> {
    // The number of changed rows is dropped, so the caller cannot tell an unknown id from a link
    // that was revoked.
    QZ_TRY_VOID(storage::with_context(
        storage::execute_sql_with_params(
            connection, "UPDATE private_links SET status = 'revoked', revoked_at = ?2 WHERE id = ?1", link_id, now),
        "Revoke link: "));
    return {};
  });
}

Result<std::int64_t> count_device_audit_events(storage::Database& database, std::string_view device_id) {
  return database.with_connection([&](storage::Connection& connection) -> Result<std::int64_t> {
    // COUNT(*) gives exactly one row even when nothing matches, so a device without events answers
    // 0 and not an error.
    return storage::with_context(
        storage::query_one_value(connection, "SELECT COUNT(*) FROM remote_audit_events WHERE device_id = ?1",
                                 &storage::Row::int64, device_id),
        "Count remote audit: ");
  });
}

}  // namespace qz::remote
