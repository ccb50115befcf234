#include "storage/database_backup.hpp"

#include <sys/stat.h>

#include <memory>
#include <optional>

#include "platform/fs/atomic_write.hpp"
#include "storage/sqlite_api_internal.hpp"

namespace qz::storage {
namespace {

struct BackupConnectionCloser {
  void operator()(sqlite3* db) const { sqlite_api().close_v2(db); }
};
using BackupConnection = std::unique_ptr<sqlite3, BackupConnectionCloser>;

Result<BackupConnection, SqlError> open_backup_side(const std::filesystem::path& path, int flags) {
  const SqliteApi& sqlite = sqlite_api();
  sqlite3* db = nullptr;
  const int rc = sqlite.open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  BackupConnection connection(db);
  if (rc != SQLITE_OK) return fail(SqlError{rc, db != nullptr ? sqlite.errmsg(db) : sqlite.errstr(rc)});
  return connection;
}

Result<void, SqlError> copy_pages(const std::filesystem::path& source, const std::filesystem::path& destination) {
  const SqliteApi& sqlite = sqlite_api();
  QZ_TRY(BackupConnection from, open_backup_side(source, SQLITE_OPEN_READWRITE));
  // The temporary exists and is empty: SQLite takes it as a new database.
  QZ_TRY(BackupConnection to, open_backup_side(destination, SQLITE_OPEN_READWRITE));
  sqlite3_backup* backup = sqlite.backup_init(to.get(), "main", from.get(), "main");
  if (backup == nullptr) return fail(SqlError{sqlite.extended_errcode(to.get()), sqlite.errmsg(to.get())});
  // Another instance holding a lock gets about as long as the busy time-out.
  constexpr int kBusyRetries = 100;
  int rc = SQLITE_OK;
  for (int busy = 0; busy <= kBusyRetries; ++busy) {
    rc = sqlite.backup_step(backup, -1);
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    sqlite.sleep(50);
  }
  sqlite.backup_finish(backup);
  if (rc != SQLITE_DONE) {
    const int code = sqlite.extended_errcode(to.get()) != SQLITE_OK ? sqlite.extended_errcode(to.get()) : rc;
    const char* message =
        sqlite.extended_errcode(from.get()) != SQLITE_OK ? sqlite.errmsg(from.get()) : sqlite.errstr(rc);
    return fail(SqlError{code, message});
  }
  if (sqlite.close(to.release()) != SQLITE_OK) return fail(SqlError{SQLITE_IOERR, "cannot close the backup copy"});
  return {};
}

// The main file of a database whose write-ahead log is empty or absent
// (every change is in the main file): its size and modification time.
struct SettledDatabase {
  off_t size = 0;
  timespec modified{};
  bool operator==(const SettledDatabase& other) const {
    return size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

std::optional<SettledDatabase> settled_database_state(const std::filesystem::path& source) {
  struct stat info {};
  if (::stat(source.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  struct stat wal {};
  const auto wal_path = std::filesystem::path(source.string() + "-wal");
  if (::stat(wal_path.c_str(), &wal) == 0 && wal.st_size != 0) return std::nullopt;
  return SettledDatabase{info.st_size, info.st_mtim};
}

// A backup stamped with the database's modification time and of its size was
// taken of exactly the database as it is.
bool backup_matches(const SettledDatabase& database, const std::filesystem::path& destination) {
  struct stat info {};
  if (::lstat(destination.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return SettledDatabase{info.st_size, info.st_mtim} == database;
}

}  // namespace

Result<void, SqlError> back_up_database(const std::filesystem::path& source, const std::filesystem::path& destination) {
  // Copying a large database costs about a second per gigabyte at every
  // start; when nothing has written to it since the backup was taken, the
  // backup already is the copy to keep.
  const auto before = settled_database_state(source);
  if (before && backup_matches(*before, destination)) return {};
  auto temporary = fs::create_temporary_beside(destination, 0600);
  if (!temporary.has_value()) return fail(SqlError{SQLITE_IOERR, temporary.error().display()});
  if (auto copied = copy_pages(source, temporary->path); !copied.has_value()) {
    fs::discard_temporary(*temporary);
    return fail(std::move(copied).error());
  }
  // The copy is stamped with the database's own time only when nothing wrote
  // to the database while it was taken; otherwise the next start copies again.
  if (const auto after = settled_database_state(source); before && after && *after == *before) {
    const timespec times[2] = {before->modified, before->modified};
    (void)::futimens(temporary->fd.get(), times);
  }
  if (auto replaced = fs::replace_with_temporary(std::move(*temporary), destination); !replaced.has_value()) {
    return fail(SqlError{SQLITE_IOERR, replaced.error().display()});
  }
  return {};
}

}  // namespace qz::storage
