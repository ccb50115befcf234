#pragma once
// Building blocks of the start-up schema run. The main database carries no
// schema version: each step decides for itself whether it has work, with
// these blocks, and every block is cheap on a file that is already current.
// (The run's stamp, schema_stamp_internal.hpp, only lets it skip the steps
// that have none.)
//
// All of them take the bare connection that the run is migrating; the run
// executes on the start-up thread before the Database handle exists.
// Failures are DatabaseError "<step text><SQLite message>".

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "storage/connection.hpp"

namespace qz::storage::migration {

// A failure that a step drops (tolerated, ignored, a probe read as "absent")
// although it says nothing about the schema: anything but a plain SQL error
// (a full disk, an I/O error, a busy or locked file, a refused constraint).
// Counted for the calling thread, the one that runs the schema run: a run
// that dropped one cannot vouch that it left no schema work undone.
void note_dropped_error(const SqlError& error);
std::uint64_t dropped_environment_error_count();

// Statement batch whose failure ends the run: DatabaseError "<lead><message>".
Result<void> run_fatal(Connection& connection, std::string_view batch, std::string_view lead);

// Table rebuild (batch form): a batch that opens its own "BEGIN IMMEDIATE"
// transaction and ends with "COMMIT". On failure the open transaction is
// rolled back before the error "<lead><message>" is returned, so the file
// keeps the shape it had before the rebuild.
Result<void> run_rebuild(Connection& connection, std::string_view batch, std::string_view lead);

// Table rebuild whose errors are tolerated (the next start tries again): the
// batch runs inside its own "BEGIN IMMEDIATE" transaction, so a failure
// part-way rolls back instead of stranding rows in a half-built table.
void run_ignored_rebuild(Connection& connection, std::string_view batch);

// Statement batch whose error, whatever it is, is dropped without a log line
// (create-if-missing batches of optional tables, tolerated column additions,
// untransacted rebuilds).
void run_ignored(Connection& connection, std::string_view batch);

// Create-if-missing batch whose failure is tolerated: the run goes on
// without the objects, but the failure is logged at warning level, naming
// `what`, so that a start which lost a table does not look clean. (Column
// additions stay silent: their "duplicate column" failure is the normal case.)
void run_tolerated_creation(Connection& connection, std::string_view batch, std::string_view what);

// Each statement of the array run on its own, each error dropped.
void run_each_ignored(Connection& connection, std::span<const std::string_view> statements);

// Column probe: the number of rows of pragma_table_info(...) that the probe
// statement counts, read as a 64-bit integer. `column` is bound as ?1 when
// given; otherwise the column name is written in the statement.
Result<std::int64_t, SqlError> count_columns(Connection& connection, std::string_view probe,
                                             std::optional<std::string_view> column = std::nullopt);

// One pair of a column pair list: the column and the ALTER TABLE statement
// that adds it.
struct ColumnAddition {
  std::string_view column;
  std::string_view add_statement;
};

// Guarded column addition: for each pair in order, probe (`probe` binds the
// column as ?1) and add the column when the count is below 1. A probe error
// fails with "<inspect_lead><column>: <message>", an addition error with
// "<add_lead><column>: <message>". A column that exists costs only its probe.
Result<void> add_missing_columns(Connection& connection, std::string_view probe,
                                 std::span<const ColumnAddition> columns, std::string_view inspect_lead,
                                 std::string_view add_lead);

// Schema-text probe: the `sql` text of the sqlite_master row that the probe
// statement selects (the CREATE TABLE text as SQLite stored it, which for an
// older file is that release's text), or nullopt when the table is missing.
Result<std::optional<std::string>, SqlError> read_table_definition(Connection& connection,
                                                                   std::string_view probe);

// Index kept at one exact definition: `create_statement` is a plain
// "CREATE [UNIQUE] INDEX <name> ..." (no IF NOT EXISTS). When the stored index
// already has that definition (spacing and letter case aside) nothing runs,
// so a current file pays one probe instead of rebuilding the index; otherwise
// the index is dropped (when present) and created. Failures are
// "<lead><message>".
Result<void> ensure_index_definition(Connection& connection, std::string_view name, std::string_view create_statement,
                                     std::string_view lead);

// Existence probe: a query that reads 1 when a row exists (EXISTS over a
// table-valued pragma), as a boolean.
Result<bool, SqlError> probe_exists(Connection& connection, std::string_view probe);

// The three ways the stored definitions are tested.
// Exact, case-sensitive substring.
bool contains_raw(std::string_view text, std::string_view needle);
// Substring of the text with ASCII letters lower-cased.
bool contains_lowercase(std::string_view text, std::string_view needle);
// Substring of the text with every Unicode white-space character removed and
// ASCII letters lower-cased, so that spacing, line breaks and letter case of
// the stored text do not matter.
bool contains_compacted(std::string_view text, std::string_view needle);

// The text used by contains_compacted (exposed for tests and diagnostics).
std::string compact_definition(std::string_view text);

// Explicit transaction: runs `begin` ("BEGIN IMMEDIATE" or "BEGIN"), then the
// work; on the work's failure executes "ROLLBACK", ignores whether that
// succeeds and returns the work's error; otherwise "COMMIT". Begin and commit
// failures are "<begin_lead><message>" and "<commit_lead><message>".
template <class Work>
Result<void> in_explicit_transaction(Connection& connection, std::string_view begin, std::string_view begin_lead,
                                     std::string_view commit_lead, Work&& work) {
  QZ_TRY_VOID(run_fatal(connection, begin, begin_lead));
  Result<void> done = work(connection);
  if (!done.has_value()) {
    run_ignored(connection, "ROLLBACK");
    return done;
  }
  return run_fatal(connection, "COMMIT", commit_lead);
}

}  // namespace qz::storage::migration
