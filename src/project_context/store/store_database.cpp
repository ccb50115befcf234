/*
 * Opens the SQLite file of a context store, brings its schema up to date and looks after the key
 * and value table pc_meta. Opening keeps a fixed order: the old version stamp is read, settings,
 * tables and upgrades are applied, a version 1 store has its derived rows cleared, and the new
 * stamp follows. Other functions read or write single pc_meta entries on the caller's connection,
 * or build timestamps, ids and JSON lists. The opening steps return failures as
 * ProjectContextError, while the metadata reads log them and give an empty value or 0.
 */
#include "project_context/store/store_database.hpp"

#include <array>
#include <charconv>
#include <filesystem>
#include <limits>
#include <system_error>

#include "core/ids/ids.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/io_error.hpp"
#include "core/log/log.hpp"
#include "core/time/time_text.hpp"
#include "platform/fs/safe_open.hpp"
#include "project_context/store/store_schema.hpp"
#include "storage/transaction.hpp"

namespace qz::project_context {

namespace {

constexpr std::string_view kSelectMeta = "SELECT value FROM pc_meta WHERE key = ?1";
constexpr std::string_view kUpsertMeta =
    "INSERT INTO pc_meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";

struct AddedProofColumn {
  std::string_view name;
  std::string_view declaration;
};

// The runtime-proof columns that schema versions 3 and 4 added, in the order
// an upgraded table receives them.
constexpr std::array<AddedProofColumn, 6> kAddedProofColumns = {{
    {"dirty_generation", "INTEGER"},
    {"version_kind", "TEXT NOT NULL DEFAULT 'legacy'"},
    {"branch", "TEXT"},
    {"detached", "INTEGER NOT NULL DEFAULT 0"},
    {"workspace_generation", "INTEGER"},
    {"provenance_complete", "INTEGER NOT NULL DEFAULT 0"},
}};

Result<void, ProjectContextError> run_batch(storage::Connection& connection, std::string_view sql) {
  auto done = connection.execute_batch(sql);
  if (!done.has_value()) return fail(store_error(done.error()));
  return {};
}

Result<void, ProjectContextError> ensure_runtime_proof_version_provenance(storage::Connection& connection) {
  // SQLite has no IF NOT EXISTS for ADD COLUMN and fails on a column that is already there, so
  // each one is looked up first and a partly upgraded table gets just the missing ones.
  for (const auto& column : kAddedProofColumns) {
    auto count = connection.query_value<std::int64_t>(
        "SELECT COUNT(*) FROM pragma_table_info('pc_runtime_proofs') WHERE name = ?1", std::string(column.name));
    if (!count.has_value()) return fail(store_error(count.error()));
    if (count->value_or(0) != 0) continue;
    // Identifiers cannot be bound as parameters, hence the joined text, which is built from the
    // constants above alone.
    QZ_TRY_VOID(run_batch(connection, "ALTER TABLE pc_runtime_proofs ADD COLUMN " + std::string(column.name) + " " +
                                          std::string(column.declaration)));
  }
  // Rows from before the upgrade have just received 'legacy' and 0 as defaults, so they lose their
  // verified mark. The statement runs at every open; a row keeps its mark only with another
  // version_kind and a provenance_complete other than 0.
  QZ_TRY_VOID(run_batch(connection,
                        "UPDATE pc_runtime_proofs SET verified = 0, provenance_complete = 0 "
                        "WHERE version_kind = 'legacy' OR provenance_complete = 0"));
  return run_batch(connection,
                   "CREATE INDEX IF NOT EXISTS idx_pc_runtime_proofs_exact_version ON pc_runtime_proofs(project_key, "
                   "workspace_key, version_kind, branch, detached, head_commit, dirty_generation, "
                   "workspace_generation, provenance_complete)");
}

// An older store has claims but no membership rows yet: fill them from the
// claims' JSON path lists once, when the table first appears.
Result<void, ProjectContextError> ensure_claim_paths(storage::Connection& connection) {
  // Looked up before the batch below creates the table, as afterwards an old store could not be
  // told from a filled one. The caller's transaction covers both steps: if the fill fails, the
  // table goes too and the next open fills it again.
  auto existing = connection.query_value<std::int64_t>(
      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1", std::string(kClaimPathsTableName));
  if (!existing.has_value()) return fail(store_error(existing.error()));
  const bool created_now = existing->value_or(0) == 0;
  QZ_TRY_VOID(run_batch(connection, kClaimPathsSql));
  if (!created_now) return {};
  // json_each raises an error on malformed JSON, so anything but a valid array is replaced by an
  // empty one. From ["a.cpp", 7] only a.cpp is taken, as the number is not of type text.
  return run_batch(connection,
                   "INSERT OR IGNORE INTO pc_claim_paths (claim_rowid, path) SELECT c.rowid, j.value FROM pc_claims c, "
                   "json_each(CASE WHEN json_valid(c.paths) AND json_type(c.paths) = 'array' THEN c.paths ELSE '[]' "
                   "END) j WHERE j.type = 'text'");
}

Result<void, ProjectContextError> reset_derived_index(storage::Connection& connection) {
  // Reads the generation and the claim states it rewrites: take the write
  // lock up front so another connection cannot slip a write in between.
  auto tx = storage::Transaction::begin(connection, storage::Transaction::Mode::kImmediate);
  if (!tx.has_value()) return fail(store_error(tx.error()));
  static constexpr std::array<std::string_view, 13> kEmptied = {
      "pc_claims_fts", "pc_paths_fts", "pc_symbols_fts", "pc_docs_fts", "pc_notes_fts",
      "pc_verification_fts", "pc_provider_snapshot_items", "pc_conflicts", "pc_edges", "pc_nodes",
      "pc_files", "pc_verification_recipes", "pc_sources",
  };
  for (std::string_view table : kEmptied) {
    auto done = connection.execute("DELETE FROM " + std::string(table));
    if (!done.has_value()) return fail(store_error(done.error()));
  }
  // Claims are kept and marked, not deleted; those already invalidated are skipped and keep their
  // old updated_at.
  auto invalidated = connection.execute(
      "UPDATE pc_claims SET status = 'invalidated', updated_at = ?1 WHERE status <> 'invalidated'", now_rfc3339());
  if (!invalidated.has_value()) return fail(store_error(invalidated.error()));
  // Not bump_index_generation, which swallows a failed write: here the error must undo the emptied
  // tables as well.
  QZ_TRY_VOID(raise_index_generation(connection));
  auto committed = tx->commit();
  if (!committed.has_value()) return fail(store_error(committed.error()));
  return {};
}

// from_chars takes no leading plus, so that is stripped first, and it stops quietly at the first
// character that does not fit, so the end is compared: "+7" gives 7, while "7x" and an overflowing
// number give nothing.
std::optional<std::int64_t> parse_signed(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace

ProjectContextError store_error(const storage::SqlError& error) {
  return ProjectContextError::from_sqlite_message(error.message);
}

// "1", "+1" and "01" pass; "10", "-1", "1x" and an empty text do not.
bool is_version_one_stamp(std::string_view stamp) {
  if (!stamp.empty() && stamp.front() == '+') stamp.remove_prefix(1);
  std::uint32_t value = 0;
  const auto* end = stamp.data() + stamp.size();
  auto [ptr, ec] = std::from_chars(stamp.data(), end, value);
  return !stamp.empty() && stamp.front() != '-' && ec == std::errc() && ptr == end && value == 1;
}

Result<storage::Connection, ProjectContextError> open_context_store_connection(const std::string& path) {
  const std::filesystem::path file(path);
  if (file.has_parent_path()) {
    // SQLite creates a missing file but not missing folders.
    if (auto made = fs::create_private_dirs(file.parent_path()); !made.has_value()) {
      return fail(ProjectContextError(made.error().io));
    }
  }
  // SQLite takes the path as a C string and would stop at the NUL, opening another file than the
  // one named.
  if (path.find('\0') != std::string::npos) return fail(ProjectContextError::storage("path holds a NUL character"));
  auto connection = storage::Connection::open(path);
  if (!connection.has_value()) return fail(store_error(connection.error()));
  QZ_TRY_VOID(apply_store_schema(*connection));
  return std::move(connection).value();
}

Result<void, ProjectContextError> apply_store_schema(storage::Connection& connection) {
  // Comes first so that the statements after it wait up to 5 seconds for a lock held by another
  // connection instead of failing at once.
  QZ_TRY_VOID(run_batch(connection, "PRAGMA busy_timeout = 5000;"));
  bool needs_reset = false;
  {
    // A new file has no pc_meta yet: that is no stamp, not a failure.
    auto stamp = connection.query_value<std::optional<std::string>>(kSelectMeta, std::string("schema_version"));
    if (stamp.has_value() && stamp->has_value() && stamp->value().has_value()) {
      needs_reset = is_version_one_stamp(*stamp->value());
    }
  }
  QZ_TRY_VOID(run_batch(connection, kStoreSettingsSql));
  // The store is a derived index that a rebuild can always restore: in WAL
  // mode NORMAL keeps the file consistent and spares an fsync per commit, and
  // a 32 MiB page cache holds an indexing batch's pages without spilling.
  QZ_TRY_VOID(run_batch(connection, "PRAGMA synchronous = NORMAL; PRAGMA cache_size = -32768;"));
  {
    // The create-if-not-exists texts in one transaction: one sync instead of
    // one per statement. They are safe to repeat, so a failure that rolls
    // them back loses nothing the next open does not redo.
    auto tx = storage::Transaction::begin(connection, storage::Transaction::Mode::kImmediate);
    if (!tx.has_value()) return fail(store_error(tx.error()));
    QZ_TRY_VOID(run_batch(connection, kStoreTablesSql));
    QZ_TRY_VOID(ensure_runtime_proof_version_provenance(connection));
    QZ_TRY_VOID(ensure_claim_paths(connection));
    auto committed = tx->commit();
    if (!committed.has_value()) return fail(store_error(committed.error()));
  }
  // Runs after the tables commit, because it deletes from tables an old file may lack until then,
  // and before the stamp, so that a failed reset is tried again at the next open.
  if (needs_reset) QZ_TRY_VOID(reset_derived_index(connection));
  auto stamped = connection.execute(kUpsertMeta, std::string("schema_version"), std::to_string(kStoreSchemaVersion));
  if (!stamped.has_value()) return fail(store_error(stamped.error()));
  // OR IGNORE keeps a counter that exists: a reopen does not set it back to 0, and after a reset
  // the raised number stands.
  auto generation = connection.execute("INSERT OR IGNORE INTO pc_meta (key, value) VALUES ('index_generation', '0')");
  if (!generation.has_value()) return fail(store_error(generation.error()));
  return {};
}

std::optional<std::string> read_meta_value(storage::Connection& connection, std::string_view key) {
  auto value = connection.query_value<std::optional<std::string>>(kSelectMeta, std::string(key));
  if (!value.has_value()) {
    QZ_LOG_DEBUG(kStoreLogTarget, "project context read degraded: {}", value.error().message);
    return std::nullopt;
  }
  if (!value->has_value()) return std::nullopt;
  return **value;
}

// Parsed as unsigned, unlike the generation: "-3" and "4294967296" both read as 0.
std::uint32_t read_schema_version(storage::Connection& connection) {
  auto text = read_meta_value(connection, "schema_version");
  if (!text) return 0;
  std::string_view digits = *text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::uint32_t value = 0;
  const auto* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  if (digits.empty() || ec != std::errc() || ptr != end) return 0;
  return value;
}

std::int64_t read_index_generation(storage::Connection& connection) {
  auto text = read_meta_value(connection, "index_generation");
  if (!text) return 0;
  return parse_signed(*text).value_or(0);
}

std::optional<std::string> read_project_key(storage::Connection& connection) {
  return read_meta_value(connection, "project_key");
}

Result<void, ProjectContextError> write_project_key(storage::Connection& connection, std::string_view project_key) {
  auto done = connection.execute(kUpsertMeta, std::string("project_key"), std::string(project_key));
  if (!done.has_value()) return fail(store_error(done.error()));
  return {};
}

// A missing row starts at '1', '41' becomes '42', and a text without leading digits casts to 0 and
// becomes '1'. Reading and writing in one statement leaves no gap for another connection.
Result<void, ProjectContextError> raise_index_generation(storage::Connection& connection) {
  auto raised = connection.execute(
      "INSERT INTO pc_meta (key, value) VALUES ('index_generation', '1') ON CONFLICT(key) DO UPDATE SET value = "
      "CAST(CAST(value AS INTEGER) + 1 AS TEXT)");
  if (!raised.has_value()) return fail(store_error(raised.error()));
  return {};
}

std::int64_t bump_index_generation(storage::Connection& connection) {
  const std::int64_t current = read_index_generation(connection);
  // The largest value stays as it is, since adding 1 would be signed overflow, which is undefined
  // in C++.
  const std::int64_t next = current == std::numeric_limits<std::int64_t>::max() ? current : current + 1;
  auto done = connection.execute(kUpsertMeta, std::string("index_generation"), std::to_string(next));
  if (!done.has_value()) {
    QZ_LOG_DEBUG(kStoreLogTarget, "project context generation bump failed: {}", done.error().message);
    return current;
  }
  return next;
}

std::string now_rfc3339() { return time::iso_millis(std::chrono::system_clock::now()); }

std::string new_prefixed_id(std::string_view prefix) {
  std::string hex;
  for (char c : ids::new_uuid_v4()) {
    if (c != '-') hex.push_back(c);
  }
  return std::string(prefix) + "-" + hex;
}

// Goes through the JSON writer, so quotes and backslashes in a path are escaped; no texts give an
// empty array.
std::string json_texts(const std::vector<std::string>& texts) {
  json::Array array;
  for (const auto& text : texts) array.emplace_back(text);
  return json::to_string(json::Value(std::move(array)));
}

}  // namespace qz::project_context
