#pragma once
// The `recall_vaults` rows: one ordinary vault per project (and at most one
// meta-vault), found by the project path exactly as passed. Times are UTC
// with a "+00:00" offset. Blocking (the main database); each call holds the
// database lock for its statements only.

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "recall/recall_vault_status.hpp"
#include "recall/vault/recall_vault_error.hpp"

namespace qz::storage {
class Database;
}

namespace qz::recall {

Result<std::optional<std::int64_t>, RecallVaultError> find_recall_vault_id(storage::Database& database,
                                                                           const std::string& project_path,
                                                                           bool is_meta);

// The existing row's id (its stored vault path kept), else a new row's. Two
// callers racing for a new project get the same id: the insert yields to an
// existing row instead of failing on the unique constraint.
Result<std::int64_t, RecallVaultError> open_recall_vault_row(storage::Database& database,
                                                             const std::string& project_path,
                                                             const std::string& vault_path, bool is_meta,
                                                             const time::Clock& clock = time::system_clock());

// The ordinary vault only; none when there is no row or its read failed.
Result<std::optional<RecallVaultStatus>, RecallVaultError> get_recall_vault_status(storage::Database& database,
                                                                                   const std::string& project_path);

Result<void, RecallVaultError> mark_recall_vault_indexed(storage::Database& database, std::int64_t vault_id,
                                                         const time::Clock& clock = time::system_clock());

// The stored form of "now": RFC 3339, "+00:00", 0, 3, 6 or 9 fraction digits.
[[nodiscard]] std::string recall_timestamp(const time::Clock& clock);

}  // namespace qz::recall
