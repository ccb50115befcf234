#pragma once
// The stamp by which the start-up schema run recognises a file whose schema
// it would leave as it is, so that it can skip the steps that only create,
// add or rebuild schema objects.
//
// The stamp lives in the file header's user value (PRAGMA user_version,
// which the main database uses for nothing else) and binds two things: the
// build of this program (its build id) and SQLite's schema cookie (PRAGMA
// schema_version, which every change of the schema moves on). It is written
// only after a whole run that found the schema as it was, so it says: "this
// build's run, started on exactly this schema, had no schema work left".
// Another build, any schema change since (by a run, a migration or a hand),
// a missing or foreign value: the stamp does not match and the whole run
// runs.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "storage/sql_error.hpp"

namespace qz::storage {

class Connection;

// The stamp of `build_id` and `schema_cookie`: a positive 31-bit value (0 is
// what a file that was never stamped holds).
std::int64_t schema_stamp(std::string_view build_id, std::int64_t schema_cookie);

// The stamp this program expects at `schema_cookie`; nullopt when the program
// carries no build id (such a build never skips anything).
std::optional<std::int64_t> expected_schema_stamp(std::int64_t schema_cookie);

// PRAGMA schema_version and PRAGMA user_version of the main file.
Result<std::int64_t, SqlError> read_schema_cookie(Connection& connection);
Result<std::int64_t, SqlError> read_schema_stamp(Connection& connection);
Result<void, SqlError> write_schema_stamp(Connection& connection, std::int64_t stamp);

}  // namespace qz::storage
