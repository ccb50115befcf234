#pragma once
// Opening a context store file and the small metadata operations on it.
//
// `open_context_store_connection` creates the parent folder, opens the SQLite
// file read-write (creating it) and applies the schema: the settings and
// table texts, the runtime-proof upgrade, the claim-path table, the reset of
// the derived index for a store stamped with version 1, then the stamp "4"
// and the "index_generation" key. The table text, the upgrade and the
// claim-path table commit together, the reset on its own, the stamp last; a
// failure leaves the old stamp in place and every step is safe to repeat on
// the next open.
//
// SQLite failures are converted with `ProjectContextError::from_sqlite_message`:
// Corrupt for a damaged file, Storage otherwise. The metadata reads never
// fail: a failed read is logged at debug level ("project context read
// degraded: <error>") and reads as absent. Blocking.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "project_context/model/project_context_error.hpp"
#include "storage/connection.hpp"
#include "storage/sql_error.hpp"

namespace qz::project_context {

inline constexpr const char* kStoreLogTarget = "quillarbor_lib::project_context::storage::database";

ProjectContextError store_error(const storage::SqlError& error);

Result<storage::Connection, ProjectContextError> open_context_store_connection(const std::string& path);

// The schema steps of the open, on a connection of the store's file.
Result<void, ProjectContextError> apply_store_schema(storage::Connection& connection);

// Whether a stored "schema_version" text asks for the version-1 reset: a
// decimal unsigned 32-bit number with an optional leading "+" that equals 1.
[[nodiscard]] bool is_version_one_stamp(std::string_view stamp);

// The value of one pc_meta key; absent when missing, NULL or unreadable.
[[nodiscard]] std::optional<std::string> read_meta_value(storage::Connection& connection, std::string_view key);

// "schema_version" as u32, 0 when absent or not a number.
[[nodiscard]] std::uint32_t read_schema_version(storage::Connection& connection);
// "index_generation" as i64 (an optional sign allowed), 0 when absent or not a number.
[[nodiscard]] std::int64_t read_index_generation(storage::Connection& connection);
[[nodiscard]] std::optional<std::string> read_project_key(storage::Connection& connection);
Result<void, ProjectContextError> write_project_key(storage::Connection& connection, std::string_view project_key);
// Raises "index_generation" by one, saturating at the largest i64; on a write
// failure logs "project context generation bump failed: <error>" and returns
// the value it read.
std::int64_t bump_index_generation(storage::Connection& connection);
// Raises "index_generation" by one in a single statement (a value that is not
// a number counts as 0), for a write that must fail as a whole with it.
Result<void, ProjectContextError> raise_index_generation(storage::Connection& connection);

// The store's timestamp form: RFC 3339 in UTC with three fractional digits and "Z".
[[nodiscard]] std::string now_rfc3339();

// The texts as one JSON array text (the claims' path and symbol columns, and
// the lists bound for json_each).
[[nodiscard]] std::string json_texts(const std::vector<std::string>& texts);
// "<prefix>-" and the 32 lower-case hex digits of a new random UUID.
[[nodiscard]] std::string new_prefixed_id(std::string_view prefix);

}  // namespace qz::project_context
