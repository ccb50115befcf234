#pragma once
// A consistent copy of an SQLite database file, taken through SQLite itself
// so that pages still in the write-ahead log are part of it.
//
// Blocking; for the start-up thread (before the main database is opened) or
// the blocking pool.

#include <filesystem>

#include "core/result.hpp"
#include "storage/sql_error.hpp"

namespace qz::storage {

// Copies the database at `source` (which must exist; it is opened read-write
// without creating, as its write-ahead log may need recovering) into a new
// owner-only temporary beside `destination` with SQLite's online backup, then
// renames it over `destination` (fsynced, the folder too). A link at
// `destination` is replaced, not followed. On failure `destination` is
// untouched and no temporary is left; the error is SQLite's, or the file
// step's text with SQLITE_IOERR.
//
// Nothing is copied when the backup is already a copy of the database as it
// is: its write-ahead log is empty and the backup carries the database's size
// and modification time, which a copy taken while nothing wrote to it is
// stamped with.
Result<void, SqlError> back_up_database(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace qz::storage
