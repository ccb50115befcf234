/*
 * Records the first pair of public keys seen for a device on a board and compares later pairs with
 * it. The lookup and the insert share one connection and one transaction, so the decision and the
 * write belong together. The result tells a new pin from a confirmed one, and a mismatch is an
 * error that leaves the stored pair as it was.
 */
#include "remote/store/device_key_pins.hpp"

#include <optional>
#include <string>
#include <utility>

#include "core/app_error.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/transaction.hpp"

namespace qz::remote {

Result<bool> pin_task_sync_device_keys(storage::Database& database, std::string_view shared_project_id,
                                       std::string_view device_id, DeviceKeys keys, std::int64_t now) {
  return database.with_connection([&](storage::Connection& connection) -> Result<bool> {
    QZ_TRY(storage::Transaction tx,
           storage::with_context(storage::Transaction::begin(connection), "Begin task-sync device key pin: "));
    // The pin is looked up by board and device together, so the same device on two boards has two
    // independent pins.
    QZ_TRY(auto pinned,
           storage::with_context(
               storage::query_optional_row(
                   connection,
                   "SELECT signing_public_key, wrapping_public_key FROM task_sync_device_keys "
                   "WHERE shared_project_id = ?1 AND device_id = ?2",
                   [](const storage::Row& row) -> Result<std::pair<std::string, std::string>, storage::SqlError> {
                     QZ_TRY(std::string signing, row.text(0));
                     QZ_TRY(std::string wrapping, row.text(1));
                     return std::pair{std::move(signing), std::move(wrapping)};
                   },
                   shared_project_id, device_id),
               "Read task-sync device key pin: "));
    if (pinned) {
      // Both keys must match: a device that keeps its signing key but presents a new wrapping key
      // is refused too.
      if (pinned->first != keys.signing_public_key || pinned->second != keys.wrapping_public_key) {
        return fail(AppError::database("The shared board's device " + std::string(device_id) +
                                       " presented keys other than the ones this desktop verified before."));
      }
      // Nothing was written on this path, so there is nothing to commit; `pinned_at` keeps the
      // time of the first pin.
      return false;
    }
    // Reached only when no pin exists. A plain insert, with no conflict clause, so it cannot
    // replace keys that are already stored.
    QZ_TRY_VOID(storage::with_context(
        storage::execute_sql_with_params(connection,
                                         "INSERT INTO task_sync_device_keys (shared_project_id, device_id, "
                                         "signing_public_key, wrapping_public_key, pinned_at) VALUES (?1, "
                                         "?2, ?3, ?4, ?5)",
                                         shared_project_id, device_id, keys.signing_public_key,
                                         keys.wrapping_public_key, now),
        "Write task-sync device key pin: "));
    QZ_TRY_VOID(storage::with_context(tx.commit(), "Commit task-sync device key pin: "));
    return true;
  });
}

}  // namespace qz::remote
