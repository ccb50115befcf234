#include "core/shared_library.hpp"
#include "storage/sqlite_api_internal.hpp"

namespace qz::storage {
namespace {

constexpr SymbolSlot<SqliteApi> kSqliteEntryPoints[] = {
    symbol_slot<&SqliteApi::config>("sqlite3_config"),
    symbol_slot<&SqliteApi::open_v2>("sqlite3_open_v2"),
    symbol_slot<&SqliteApi::close>("sqlite3_close"),
    symbol_slot<&SqliteApi::close_v2>("sqlite3_close_v2"),
    symbol_slot<&SqliteApi::extended_result_codes>("sqlite3_extended_result_codes"),
    symbol_slot<&SqliteApi::busy_timeout>("sqlite3_busy_timeout"),
    symbol_slot<&SqliteApi::errmsg>("sqlite3_errmsg"),
    symbol_slot<&SqliteApi::errstr>("sqlite3_errstr"),
    symbol_slot<&SqliteApi::extended_errcode>("sqlite3_extended_errcode"),
    symbol_slot<&SqliteApi::get_autocommit>("sqlite3_get_autocommit"),
    symbol_slot<&SqliteApi::last_insert_rowid>("sqlite3_last_insert_rowid"),
    symbol_slot<&SqliteApi::changes64>("sqlite3_changes64"),
    symbol_slot<&SqliteApi::prepare_v2>("sqlite3_prepare_v2"),
    symbol_slot<&SqliteApi::prepare_v3>("sqlite3_prepare_v3"),
    symbol_slot<&SqliteApi::finalize>("sqlite3_finalize"),
    symbol_slot<&SqliteApi::db_handle>("sqlite3_db_handle"),
    symbol_slot<&SqliteApi::bind_parameter_count>("sqlite3_bind_parameter_count"),
    symbol_slot<&SqliteApi::bind_int64>("sqlite3_bind_int64"),
    symbol_slot<&SqliteApi::bind_double>("sqlite3_bind_double"),
    symbol_slot<&SqliteApi::bind_text64>("sqlite3_bind_text64"),
    symbol_slot<&SqliteApi::bind_null>("sqlite3_bind_null"),
    symbol_slot<&SqliteApi::step>("sqlite3_step"),
    symbol_slot<&SqliteApi::reset>("sqlite3_reset"),
    symbol_slot<&SqliteApi::clear_bindings>("sqlite3_clear_bindings"),
    symbol_slot<&SqliteApi::column_count>("sqlite3_column_count"),
    symbol_slot<&SqliteApi::column_name>("sqlite3_column_name"),
    symbol_slot<&SqliteApi::column_type>("sqlite3_column_type"),
    symbol_slot<&SqliteApi::column_int64>("sqlite3_column_int64"),
    symbol_slot<&SqliteApi::column_double>("sqlite3_column_double"),
    symbol_slot<&SqliteApi::column_text>("sqlite3_column_text"),
    symbol_slot<&SqliteApi::column_bytes>("sqlite3_column_bytes"),
    symbol_slot<&SqliteApi::backup_init>("sqlite3_backup_init"),
    symbol_slot<&SqliteApi::backup_step>("sqlite3_backup_step"),
    symbol_slot<&SqliteApi::backup_finish>("sqlite3_backup_finish"),
    symbol_slot<&SqliteApi::sleep>("sqlite3_sleep"),
    symbol_slot<&SqliteApi::wal_hook>("sqlite3_wal_hook"),
    symbol_slot<&SqliteApi::wal_checkpoint_v2>("sqlite3_wal_checkpoint_v2"),
};

SqliteApi load_sqlite_api() {
  const auto library = SharedLibrary::open_or_panic("libsqlite3.so.0");
  SqliteApi api;
  library.resolve_all(kSqliteEntryPoints, api);

  // SQLite accepts process-wide settings only before it initialises, which
  // the first connection does; nothing can reach SQLite before this returns.
  //
  // Turned off: SQLite's count of its own allocations (the memory statistics
  // and the soft heap limit read it; nothing here reads either). The count
  // takes a process-wide mutex around every allocation, and loading the main
  // database's schema alone allocates many thousands of times.
  (void)api.config(SQLITE_CONFIG_MEMSTATUS, 0);
  return api;
}

}  // namespace

const SqliteApi& sqlite_api() {
  static const SqliteApi api = load_sqlite_api();
  return api;
}

}  // namespace qz::storage
