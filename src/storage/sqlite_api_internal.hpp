#pragma once
// The SQLite entry points this library uses, resolved from the shared library
// at first use instead of at exec: loading and relocating libsqlite3 costs
// every start of the executable (the helper modes that agent CLIs exec on
// every tool call too), and none of them needs a database before the first
// command is answered.
//
// Include only where SQLite is called: it brings in sqlite3.h.

#include <sqlite3.h>

namespace qz::storage {

struct SqliteApi {
  decltype(&sqlite3_config) config = nullptr;
  decltype(&sqlite3_open_v2) open_v2 = nullptr;
  decltype(&sqlite3_close) close = nullptr;
  decltype(&sqlite3_close_v2) close_v2 = nullptr;
  decltype(&sqlite3_extended_result_codes) extended_result_codes = nullptr;
  decltype(&sqlite3_busy_timeout) busy_timeout = nullptr;
  decltype(&sqlite3_errmsg) errmsg = nullptr;
  decltype(&sqlite3_errstr) errstr = nullptr;
  decltype(&sqlite3_extended_errcode) extended_errcode = nullptr;
  decltype(&sqlite3_get_autocommit) get_autocommit = nullptr;
  decltype(&sqlite3_last_insert_rowid) last_insert_rowid = nullptr;
  decltype(&sqlite3_changes64) changes64 = nullptr;
  decltype(&sqlite3_prepare_v2) prepare_v2 = nullptr;
  decltype(&sqlite3_prepare_v3) prepare_v3 = nullptr;
  decltype(&sqlite3_finalize) finalize = nullptr;
  decltype(&sqlite3_db_handle) db_handle = nullptr;
  decltype(&sqlite3_bind_parameter_count) bind_parameter_count = nullptr;
  decltype(&sqlite3_bind_int64) bind_int64 = nullptr;
  decltype(&sqlite3_bind_double) bind_double = nullptr;
  decltype(&sqlite3_bind_text64) bind_text64 = nullptr;
  decltype(&sqlite3_bind_null) bind_null = nullptr;
  decltype(&sqlite3_step) step = nullptr;
  decltype(&sqlite3_reset) reset = nullptr;
  decltype(&sqlite3_clear_bindings) clear_bindings = nullptr;
  decltype(&sqlite3_column_count) column_count = nullptr;
  decltype(&sqlite3_column_name) column_name = nullptr;
  decltype(&sqlite3_column_type) column_type = nullptr;
  decltype(&sqlite3_column_int64) column_int64 = nullptr;
  decltype(&sqlite3_column_double) column_double = nullptr;
  decltype(&sqlite3_column_text) column_text = nullptr;
  decltype(&sqlite3_column_bytes) column_bytes = nullptr;
  decltype(&sqlite3_backup_init) backup_init = nullptr;
  decltype(&sqlite3_backup_step) backup_step = nullptr;
  decltype(&sqlite3_backup_finish) backup_finish = nullptr;
  decltype(&sqlite3_sleep) sleep = nullptr;
  decltype(&sqlite3_wal_hook) wal_hook = nullptr;
  decltype(&sqlite3_wal_checkpoint_v2) wal_checkpoint_v2 = nullptr;
};

// The entry points, loaded once for the life of the process (thread-safe).
// The process-wide settings are applied right after loading, so they are in
// place before anything can open a connection through the table. SQLite is a
// dependency of the installation, as it was when the program linked it: a
// missing library or entry point is a panic naming it.
const SqliteApi &sqlite_api();

}  // namespace qz::storage
