/*
 * Runs the probes and statement batches of the schema steps and gives their failures one of two
 * outcomes: returned with the step's text in front, or dropped and passed to a per-thread counter.
 * A step usually probes the catalog first, tests the count or definition it gets, and then runs a
 * batch. Rebuilds add a rollback to either outcome, so a half-done batch does not leave its
 * transaction open for the next step. Stored definitions are compared in a compacted form that
 * ignores layout and letter case.
 */
#include "storage/migrations/migration_framework.hpp"

#include <sqlite3.h>

#include <array>
#include <utility>

#include <fmt/core.h>

#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace qz::storage::migration {

namespace {
// Starts at 0 on each thread and is not reset here, so the drops of one run are the difference
// between two readings on the same thread.
thread_local std::uint64_t dropped_environment_errors = 0;
}  // namespace

void note_dropped_error(const SqlError& error) {
  // SQLite reports a duplicate column or a missing table as SQLITE_ERROR, which leaves the counter
  // alone; SQLITE_BUSY or SQLITE_FULL adds one.
  if (error.primary_code() != SQLITE_ERROR) ++dropped_environment_errors;
}

std::uint64_t dropped_environment_error_count() { return dropped_environment_errors; }

Result<void> run_fatal(Connection& connection, std::string_view batch, std::string_view lead) {
  return with_context(connection.execute_batch(batch), lead);
}

Result<void> run_rebuild(Connection& connection, std::string_view batch, std::string_view lead) {
  Result<void> done = run_fatal(connection, batch, lead);
  // When BEGIN itself failed, or SQLite already rolled back after a severe error, autocommit is on
  // and there is nothing to undo. A transaction the caller had open would be rolled back here too,
  // so none may be open on entry.
  if (!done.has_value() && !connection.is_autocommit()) run_ignored(connection, "ROLLBACK");
  return done;
}

void run_ignored_rebuild(Connection& connection, std::string_view batch) {
  // BEGIN runs apart from the batch so that a refused lock stops here; the batch would otherwise
  // run in autocommit, statement by statement. The batch must hold no BEGIN or COMMIT of its own.
  if (auto begun = connection.execute_batch("BEGIN IMMEDIATE"); !begun.has_value()) {
    note_dropped_error(begun.error());
    return;
  }
  auto done = connection.execute_batch(batch);
  // A COMMIT can fail and leave the transaction open, so it shares the rollback path with a failed
  // batch.
  if (done.has_value()) done = connection.execute_batch("COMMIT");
  if (done.has_value()) return;
  note_dropped_error(done.error());
  if (!connection.is_autocommit()) run_ignored(connection, "ROLLBACK");
}

void run_ignored(Connection& connection, std::string_view batch) {
  if (auto done = connection.execute_batch(batch); !done.has_value()) note_dropped_error(done.error());
}

void run_tolerated_creation(Connection& connection, std::string_view batch, std::string_view what) {
  auto done = connection.execute_batch(batch);
  if (done.has_value()) return;
  note_dropped_error(done.error());
  QZ_LOG_WARN("quillarbor_lib::storage::database", "[database] Could not create {}; start-up goes on without it: {}",
              what, done.error().message);
}

void run_each_ignored(Connection& connection, std::span<const std::string_view> statements) {
  // Separate calls let later statements run after one fails, where a single batch would stop.
  for (std::string_view statement : statements) run_ignored(connection, statement);
}

Result<std::int64_t, SqlError> count_columns(Connection& connection, std::string_view probe,
                                             std::optional<std::string_view> column) {
  Result<std::optional<std::int64_t>, SqlError> count =
      column.has_value() ? connection.query_value<std::int64_t>(probe, *column)
                         : connection.query_value<std::int64_t>(probe);
  if (!count.has_value()) return fail(std::move(count).error());
  // A probe that yields no row counts as 0, the same as an absent column.
  return count->value_or(0);
}

namespace {
std::string with_column_lead(std::string_view lead, std::string_view column) {
  std::string text(lead);
  text.append(column);
  text.append(": ");
  return text;
}
}  // namespace

Result<void> add_missing_columns(Connection& connection, std::string_view probe,
                                 std::span<const ColumnAddition> columns, std::string_view inspect_lead,
                                 std::string_view add_lead) {
  // Additions are not grouped in a transaction here. If the third fails, the first two stay, and
  // the next start skips them by their probes.
  for (const ColumnAddition& pair : columns) {
    QZ_TRY(std::int64_t count,
           with_context(count_columns(connection, probe, pair.column), with_column_lead(inspect_lead, pair.column)));
    if (count >= 1) continue;
    QZ_TRY_VOID(run_fatal(connection, pair.add_statement, with_column_lead(add_lead, pair.column)));
  }
  return {};
}

Result<std::optional<std::string>, SqlError> read_table_definition(Connection& connection,
                                                                   std::string_view probe) {
  auto text = connection.query_value<std::optional<std::string>>(probe);
  if (!text.has_value()) return fail(std::move(text).error());
  // Two layers of optional: the outer one is empty when no row matched, the inner one when the
  // row's sql is NULL. Both reach the caller as nullopt.
  if (!text->has_value()) return std::optional<std::string>{};
  return std::move(**text);
}

Result<bool, SqlError> probe_exists(Connection& connection, std::string_view probe) {
  auto value = connection.query_value<std::int64_t>(probe);
  if (!value.has_value()) return fail(std::move(value).error());
  return value->value_or(0) != 0;
}

bool contains_raw(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

namespace {
// Independent of the locale, and leaves bytes above 127 alone, so UTF-8 sequences survive.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// The needle is compared as given, so it must already be in lower case.
bool contains_lowercase(std::string_view text, std::string_view needle) {
  std::string lowered(text);
  for (char& c : lowered) c = ascii_lower(c);
  return lowered.find(needle) != std::string::npos;
}

// For example, "CREATE  INDEX a ON t(x)" becomes "createindexaont(x)". Quoted literals are
// compacted too, so two definitions that differ only in the case or spacing of a literal compare
// as equal.
std::string compact_definition(std::string_view text) {
  std::string compacted;
  compacted.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    // A malformed byte counts as one character that is not white space.
    const std::size_t sequence = utf8_sequence_length(text, pos);
    const std::size_t length = sequence == 0 ? 1 : sequence;
    // The test for 0 comes first so that a malformed byte is not decoded; it is copied through
    // instead.
    if (sequence == 0 || !is_white_space(utf8_code_point(text, pos, length))) {
      for (std::size_t i = 0; i < length; ++i) compacted.push_back(ascii_lower(text[pos + i]));
    }
    pos += length;
  }
  return compacted;
}

// The needle must be written in compacted form, without white space and in lower case.
bool contains_compacted(std::string_view text, std::string_view needle) {
  return compact_definition(text).find(needle) != std::string::npos;
}

Result<void> ensure_index_definition(Connection& connection, std::string_view name, std::string_view create_statement,
                                     std::string_view lead) {
  QZ_TRY(std::optional<std::optional<std::string>> stored,
         with_context(connection.query_value<std::optional<std::string>>(
                          "SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?1", name),
                      lead));
  // An index that SQLite made for a constraint has a row with NULL sql; it counts as absent here
  // and is not dropped.
  const bool exists = stored.has_value() && stored->has_value();
  // SQLite stores the text without a closing semicolon, so a create_statement that ends in one
  // would differ at each start and rebuild the index.
  if (exists && compact_definition(**stored) == compact_definition(create_statement)) return {};
  // An identifier cannot be bound as a parameter, so the name goes into the statement as written
  // and must be a plain identifier.
  if (exists) QZ_TRY_VOID(run_fatal(connection, fmt::format("DROP INDEX IF EXISTS {}", name), lead));
  return run_fatal(connection, create_statement, lead);
}

}  // namespace qz::storage::migration
