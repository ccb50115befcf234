#include "storage/database_backup.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/io_error.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/unique_fd.hpp"
#include "storage/schema_stamp_internal.hpp"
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

// Runs one statement to its end (its rows, if any, are not needed).
Result<void, SqlError> run_statement(sqlite3* db, const char* sql) {
  const SqliteApi& sqlite = sqlite_api();
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite.prepare_v2(db, sql, -1, &statement, nullptr);
  if (rc == SQLITE_OK) {
    while ((rc = sqlite.step(statement)) == SQLITE_ROW) {
    }
  }
  sqlite.finalize(statement);
  if (rc != SQLITE_DONE && rc != SQLITE_OK) return fail(SqlError{sqlite.extended_errcode(db), sqlite.errmsg(db)});
  return {};
}

// A file step's failure is told by the system's own reason alone: the
// start-up's warning names the backup, and the copy's steps and temporary
// names mean nothing to whoever reads it.
SqlError backup_io_error(const IoError& io) { return SqlError{SQLITE_IOERR, io.display()}; }
SqlError backup_errno_error() { return backup_io_error(IoError::from_errno(errno)); }

// Copies the whole of `from` into `to` at the filesystem's own speed: a
// reflink where the filesystem shares blocks, else in-kernel copies in large
// extents, else plain reads and writes of a few megabytes. Nothing is written
// back here: starting the write-back of each extent blocks the copy as soon as
// the disk's queue fills, and the flush that follows the copy, off the
// start-up's path, writes it all anyway.
Result<void, SqlError> copy_file_contents(int from, int to) {
  constexpr std::size_t kExtent = std::size_t{64} << 20U;
  if (::ioctl(to, FICLONE, from) == 0) return {};
  struct stat info {};
  if (::fstat(from, &info) != 0) return fail(backup_errno_error());
  off_t copied = 0;
  bool in_kernel = true;
  std::vector<char> buffer;
  while (copied < info.st_size) {
    const auto left = static_cast<std::size_t>(info.st_size - copied);
    ssize_t step = -1;
    if (in_kernel) {
      step = ::copy_file_range(from, nullptr, to, nullptr, std::min<std::size_t>(left, kExtent), 0);
      if (step < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) && copied == 0) {
        in_kernel = false;
        continue;
      }
    } else {
      buffer.resize(4U << 20U);
      step = ::read(from, buffer.data(), std::min(left, buffer.size()));
      if (step > 0) {
        for (ssize_t written = 0; written < step;) {
          const ssize_t wrote = ::write(to, buffer.data() + written, static_cast<std::size_t>(step - written));
          if (wrote < 0 && errno == EINTR) continue;
          if (wrote <= 0) return fail(backup_errno_error());
          written += wrote;
        }
      }
    }
    if (step < 0 && errno == EINTR) continue;
    if (step < 0) return fail(backup_errno_error());
    if (step == 0) break;  // the file ended early: the copy is what there is
    copied += step;
  }
  return {};
}

// The main file of a database whose write-ahead log is empty or absent
// (every change is in the main file): its size and modification time.
struct SettledDatabase {
  off_t size = 0;
  timespec modified{};
  bool operator==(const SettledDatabase& other) const {
    return size == other.size && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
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

// Removes the temporaries beside `destination` that a copy left when its run
// ended before the copy was in place (`.<name>.<suffix>.tmp`, the names
// fs::create_temporary_beside gives). One core uses a data folder at a time,
// so none of them belongs to a copy still being written.
void remove_abandoned_temporaries(const std::filesystem::path& destination) {
  const std::string prefix = "." + destination.filename().string() + ".";
  std::error_code error;
  const auto folder = destination.has_parent_path() ? destination.parent_path() : std::filesystem::path(".");
  std::filesystem::directory_iterator it(folder, error);
  for (std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() > prefix.size() + 4 && name.starts_with(prefix) && name.ends_with(".tmp")) {
      (void)::unlink(it->path().c_str());
    }
  }
}

// Copies the database's main file whole, which is a consistent copy only
// when every committed change is in it and nothing can change it meanwhile:
// the write-ahead log is checkpointed into the file and truncated, then a
// read transaction is opened and the log proven still empty. A reader whose
// snapshot ends at an empty log keeps any checkpoint from writing the file
// (and a rollback-journal database's shared lock keeps writers out) until
// the copy is done. Answers the database's state as copied, or nullopt when
// another writer was quicker (the page copy is then taken instead).
Result<std::optional<SettledDatabase>, SqlError> copy_settled_file(const std::filesystem::path& source,
                                                                   const fs::Temporary& temporary) {
  QZ_TRY(BackupConnection from, open_backup_side(source, SQLITE_OPEN_READWRITE));
  // No waiting here: a checkpoint kept busy by another instance's reader
  // leaves the log as it is, and a read refused by a writer's lock counts as
  // not settled; the page copy, which waits its turn, is taken then. A log
  // that is absent or empty has nothing to fold in, and the checkpoint would
  // only read the whole schema first.
  if (!settled_database_state(source)) (void)run_statement(from.get(), "PRAGMA wal_checkpoint(TRUNCATE)");
  // Reading the header's cookie opens the read transaction without parsing
  // the schema; a file that is no database fails it as any read would.
  const bool reading =
      run_statement(from.get(), "BEGIN").has_value() && run_statement(from.get(), "PRAGMA user_version").has_value();
  const auto settled = reading ? settled_database_state(source) : std::nullopt;
  if (!settled) return std::optional<SettledDatabase>{};
  fs::UniqueFd file(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail(backup_errno_error());
  QZ_TRY_VOID(copy_file_contents(file.get(), temporary.fd.get()));
  (void)run_statement(from.get(), "COMMIT");
  return settled;
}

}  // namespace

PendingBackup::PendingBackup(PendingBackup&& other) noexcept
    : temporary_(std::exchange(other.temporary_, std::nullopt)),
      destination_(std::move(other.destination_)),
      modified_(std::exchange(other.modified_, std::nullopt)) {}

PendingBackup& PendingBackup::operator=(PendingBackup&& other) noexcept {
  if (this != &other) {
    if (temporary_) fs::discard_temporary(*temporary_);
    temporary_ = std::exchange(other.temporary_, std::nullopt);
    destination_ = std::move(other.destination_);
    modified_ = std::exchange(other.modified_, std::nullopt);
  }
  return *this;
}

PendingBackup::~PendingBackup() {
  if (temporary_) fs::discard_temporary(*temporary_);
}

bool PendingBackup::schema_stamped_current() const {
  if (!temporary_) return false;
  // The file header holds the schema cookie at byte 40 and the user value
  // (the stamp) at byte 60, each four bytes, most significant first. The
  // copy is whole, its write-ahead log folded in, so its header is current.
  unsigned char header[64];
  if (::pread(temporary_->fd.get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return false;
  auto read_be32 = [&header](std::size_t at) {
    return static_cast<std::int32_t>((std::uint32_t{header[at]} << 24) | (std::uint32_t{header[at + 1]} << 16) |
                                     (std::uint32_t{header[at + 2]} << 8) | std::uint32_t{header[at + 3]});
  };
  const auto expected = expected_schema_stamp(read_be32(40));
  return expected.has_value() && *expected == read_be32(60);
}

Result<void, SqlError> PendingBackup::put_in_place() && {
  if (!temporary_) return {};
  fs::Temporary temporary = *std::exchange(temporary_, std::nullopt);
  // Kept open across the rename, which closes the temporary's own
  // descriptor, so that the stamp goes on the very file now in place.
  const fs::UniqueFd placed(modified_ ? ::dup(temporary.fd.get()) : -1);
  if (auto replaced = fs::replace_with_temporary(std::move(temporary), destination_); !replaced.has_value()) {
    return fail(backup_io_error(replaced.error().io));
  }
  // A stamp lost to a crash only makes the next start copy again.
  if (placed) {
    const timespec times[2] = {*modified_, *modified_};
    (void)::futimens(placed.get(), times);
  }
  return {};
}

Result<PendingBackup, SqlError> copy_database_for_backup(const std::filesystem::path& source,
                                                         const std::filesystem::path& destination) {
  // Copying a large database costs about a second per gigabyte at every
  // start; when nothing has written to it since the backup was taken, the
  // backup already is the copy to keep.
  const auto before = settled_database_state(source);
  if (before && backup_matches(*before, destination)) return PendingBackup{};
  remove_abandoned_temporaries(destination);
  auto created = fs::create_temporary_beside(destination, 0600);
  if (!created.has_value()) return fail(backup_io_error(created.error().io));
  PendingBackup pending;
  pending.destination_ = destination;
  pending.temporary_ = std::move(created).value();
  const fs::Temporary& temporary = *pending.temporary_;
  QZ_TRY(std::optional<SettledDatabase> stamp, copy_settled_file(source, temporary));
  if (!stamp) {
    if (::ftruncate(temporary.fd.get(), 0) != 0) return fail(backup_errno_error());
    QZ_TRY_VOID(copy_pages(source, temporary.path));
    // Stamped only when nothing wrote to the database while it was copied.
    const auto after = settled_database_state(source);
    if (before && after && *after == *before) stamp = before;
  }
  // The copy in place carries the database's own time, so the next start
  // finds it current as long as nothing writes to the database in between.
  if (stamp) pending.modified_ = stamp->modified;
  return pending;
}

Result<void, SqlError> back_up_database(const std::filesystem::path& source, const std::filesystem::path& destination) {
  QZ_TRY(PendingBackup pending, copy_database_for_backup(source, destination));
  return std::move(pending).put_in_place();
}

}  // namespace qz::storage
