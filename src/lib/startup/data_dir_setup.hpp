#pragma once
// The start-up's work on the data directory before the database is opened:
// moving data left under older folder names, and the backup copy of the
// database. Everything here reports on standard error (the log file does not
// exist yet) and never stops the start-up.

#include <cstdio>
#include <filesystem>
#include <thread>

#include "core/io_error.hpp"
#include "core/result.hpp"

namespace qz::lib {

// Moves `dev.quillarbor.app` to `dev.quillarbor.myapp` and
// `dev.quillarbor.app.dev` to `dev.quillarbor.myapp.dev` inside `base` (the
// user's data folder), each only when the old one is a directory and nothing
// exists at the new name. A failed rename falls back to copying the tree and
// removing the old one; a failed copy leaves the old folder and warns.
// Messages ("[migration] ...", "WARNING: ...") go to `err`.
void migrate_legacy_data_dirs(const std::filesystem::path& base, std::FILE* err);

// Copies the tree at `source` into `destination` (created owner-only with its
// missing ancestors): directories that are not links recursively, everything
// else with an owner-only file copy that atomically replaces an existing
// target. Stops at the first failure and returns it.
Result<void, IoError> copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination);

// "<database>.backup" beside the database: quillarbor.db -> quillarbor.db.backup.
[[nodiscard]] std::filesystem::path main_database_backup_path(const std::filesystem::path& database);

// When the database exists, replaces the backup with a consistent copy taken
// through SQLite (what still sits in the write-ahead log included; the copy
// is owner-only and a link at its name is replaced, not followed); warns on
// `err` when that fails.
void backup_main_database(const std::filesystem::path& database, std::FILE* err);

// The same, returning once the copy is taken: flushing it to disk and
// renaming it over the backup run on the returned thread (empty when there
// was nothing to put in place), whose end the caller waits for before the
// process ends. Until then the earlier backup stays where it is, so the
// backup on disk is always whole. When the database's schema is not stamped
// current for this build (its start will migrate it), the copy is put in
// place before the return instead. A failure of either half is the same
// warning on `err`.
[[nodiscard]] std::jthread start_main_database_backup(const std::filesystem::path& database, std::FILE* err);

}  // namespace qz::lib
