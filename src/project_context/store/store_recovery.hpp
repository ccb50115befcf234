#pragma once
// Where a project's store lives and how it is opened for use: a staged
// rebuild is activated first, the live file is opened and checked, and a
// damaged file is put aside in `diagnostics/` and replaced by a fresh store
// into which the observation journal is replayed. What happened is written as
// recovery notes ("<time> <what>"), kept by the handle.
//
// Only damage moves a file aside: a Corrupt open error or a failed integrity
// check. Any other failure (the file is busy, the disk is full) is returned
// and the next open tries again with the file untouched.
//
// The caller must hold no connection of this process to the store file (the
// manager opens each project's store once, under its per-project open lock):
// the staged rebuild replaces the file and its companions. Blocking.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "project_context/model/project_context_error.hpp"
#include "project_context/store/context_store.hpp"

namespace qz::project_context {

// <data dir>/project-context/v1/<key>, or none when the key is empty or not
// all hexadecimal, or no data folder is known. The data folder is
// QUILLARBOR_APP_DATA_DIR when set and not empty, else the application's.
[[nodiscard]] std::optional<std::filesystem::path> context_store_path(std::string_view project_key);

// Opens the store file and runs the integrity check: Corrupt "integrity check
// failed for the project context database" when it fails, and for an empty
// file, which holds none of the store's tables.
Result<storage::Connection, ProjectContextError> open_checked_store(const std::string& database_path);

// Moves the database file (and its "-wal"/"-shm" companions) to
// diagnostics/corrupt-<stamp>-project-context.sqlite3; the target path, or an
// Io error when the database could not be moved.
Result<std::filesystem::path, ProjectContextError> quarantine_store_files(const std::filesystem::path& folder,
                                                                         const std::filesystem::path& database);

// Activates or discards a staged rebuild in `folder` and appends its note;
// never fails. The staged file is renamed over the database first and the old
// companions removed only after that; a failed rename leaves the database and
// its log as they were.
void activate_staged_rebuild(const std::filesystem::path& folder, const std::filesystem::path& database,
                             std::vector<std::string>& notes);

// Builds the staged rebuild of `live` (whose file sits in `folder`): a fresh
// store with the whole schema that keeps only the live store's project
// stamp and the journal's observations. It is checked (schema version,
// integrity and tables, the same stamp) and its log folded in; on any
// failure no staged file is left and the live store is untouched.
Result<void, ProjectContextError> import_rebuilt_store(const std::filesystem::path& folder, ContextStore& live);

// Puts the staged rebuild of `folder` in place of its live store (see
// activate_staged_rebuild, whose notes are logged at debug level); true when
// it was activated. Every connection of this process to the store must be
// closed.
bool run_rebuild_activation(const std::filesystem::path& folder);

// The opening procedure below the data folder (see the header comment); the
// store's project key is recorded when it has none.
Result<std::shared_ptr<ContextStore>, ProjectContextError> open_default_store(std::string_view project_key);

// Opens the store of `project_key` under an explicit root (root/<key>/),
// without check, rebuild activation or repair.
Result<std::shared_ptr<ContextStore>, ProjectContextError> open_store_under_root(const std::filesystem::path& root,
                                                                                std::string_view project_key);

// The note prefix: the current UTC time, RFC 3339 with milliseconds, and a blank.
[[nodiscard]] std::string recovery_note(std::string_view what);

}  // namespace qz::project_context
