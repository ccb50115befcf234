#include "core/shared_library.hpp"
#include "storage/sqlite_api_internal.hpp"

namespace qz::storage {
namespace {

SqliteApi load_sqlite_api() {
  const auto library = SharedLibrary::open_or_panic("libsqlite3.so.0");
  SqliteApi api;
  library.resolve("sqlite3_config", api.config);
  library.resolve("sqlite3_open_v2", api.open_v2);
  library.resolve("sqlite3_close", api.close);
  library.resolve("sqlite3_close_v2", api.close_v2);
  library.resolve("sqlite3_extended_result_codes", api.extended_result_codes);
  library.resolve("sqlite3_busy_timeout", api.busy_timeout);
  library.resolve("sqlite3_errmsg", api.errmsg);
  library.resolve("sqlite3_errstr", api.errstr);
  library.resolve("sqlite3_extended_errcode", api.extended_errcode);
  library.resolve("sqlite3_get_autocommit", api.get_autocommit);
  library.resolve("sqlite3_last_insert_rowid", api.last_insert_rowid);
  library.resolve("sqlite3_changes64", api.changes64);
  library.resolve("sqlite3_prepare_v2", api.prepare_v2);
  library.resolve("sqlite3_prepare_v3", api.prepare_v3);
  library.resolve("sqlite3_finalize", api.finalize);
  library.resolve("sqlite3_db_handle", api.db_handle);
  library.resolve("sqlite3_bind_parameter_count", api.bind_parameter_count);
  library.resolve("sqlite3_bind_int64", api.bind_int64);
  library.resolve("sqlite3_bind_double", api.bind_double);
  library.resolve("sqlite3_bind_text64", api.bind_text64);
  library.resolve("sqlite3_bind_null", api.bind_null);
  library.resolve("sqlite3_step", api.step);
  library.resolve("sqlite3_reset", api.reset);
  library.resolve("sqlite3_clear_bindings", api.clear_bindings);
  library.resolve("sqlite3_column_count", api.column_count);
  library.resolve("sqlite3_column_name", api.column_name);
  library.resolve("sqlite3_column_type", api.column_type);
  library.resolve("sqlite3_column_int64", api.column_int64);
  library.resolve("sqlite3_column_double", api.column_double);
  library.resolve("sqlite3_column_text", api.column_text);
  library.resolve("sqlite3_column_bytes", api.column_bytes);
  library.resolve("sqlite3_backup_init", api.backup_init);
  library.resolve("sqlite3_backup_step", api.backup_step);
  library.resolve("sqlite3_backup_finish", api.backup_finish);
  library.resolve("sqlite3_sleep", api.sleep);
  library.resolve("sqlite3_wal_hook", api.wal_hook);
  library.resolve("sqlite3_wal_checkpoint_v2", api.wal_checkpoint_v2);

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
