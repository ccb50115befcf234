#pragma once
// A consistent copy of an SQLite database file, taken through SQLite itself
// so that pages still in the write-ahead log are part of it.
//
// Blocking; for the start-up thread (before the main database is opened) or
// the blocking pool.

#include <ctime>
#include <filesystem>
#include <optional>

#include "core/result.hpp"
#include "platform/fs/atomic_write.hpp"
#include "storage/sql_error.hpp"

namespace qz::storage {

// A consistent copy of the database, taken but not yet in place: the
// temporary beside the destination holds it. `put_in_place` flushes it to disk
// and renames it over the destination (the folder flushed too), so whoever
// looks at the destination finds either the earlier backup or this one, each
// whole and on disk. Dropped without it, the temporary is removed.
class PendingBackup {
 public:
  PendingBackup() = default;
  PendingBackup(PendingBackup&& other) noexcept;
  PendingBackup& operator=(PendingBackup&&) noexcept;
  PendingBackup(const PendingBackup&) = delete;
  PendingBackup& operator=(const PendingBackup&) = delete;
  ~PendingBackup();

  // False when there is nothing to put in place (the backup was current).
  [[nodiscard]] bool has_copy() const { return temporary_.has_value(); }
  // Whether the copy's schema is stamped current for this build, so that the
  // start-up schema run on the database will change no schema. Read from the
  // copy's header; false when there is no copy or it cannot be read.
  [[nodiscard]] bool schema_stamped_current() const;
  Result<void, SqlError> put_in_place() &&;

 private:
  friend Result<PendingBackup, SqlError> copy_database_for_backup(const std::filesystem::path& source,
                                                                  const std::filesystem::path& destination);
  std::optional<fs::Temporary> temporary_;
  std::filesystem::path destination_;
  // The database's time the copy is stamped with once it is in place. Not
  // before: until its rename the temporary must look as new as it is, or the
  // start's sweep of interrupted writes, which runs meanwhile, would take it
  // for one a killed run left (it was last changed before this process began).
  std::optional<timespec> modified_;
};

// Copies the database at `source` (which must exist; it is opened read-write
// without creating, as its write-ahead log may need recovering) into a new
// owner-only temporary beside `destination`: the main file whole while a read
// transaction keeps writers and checkpoints out, or SQLite's online backup
// when the write-ahead log is in use. Temporaries an earlier copy left behind
// (a run that ended before its copy was in place) are removed first. On
// failure no temporary is left; the error is SQLite's, or the file step's
// text with SQLITE_IOERR. `destination` is not touched until `put_in_place`.
//
// Nothing is copied when the backup is already a copy of the database as it
// is: its write-ahead log is empty and the backup carries the database's size
// and modification time, which a copy taken while nothing wrote to it is
// stamped with.
Result<PendingBackup, SqlError> copy_database_for_backup(const std::filesystem::path& source,
                                                         const std::filesystem::path& destination);

// Both steps at once: the copy, then in place (a link at `destination` is
// replaced, not followed). On failure `destination` is untouched.
Result<void, SqlError> back_up_database(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace qz::storage
