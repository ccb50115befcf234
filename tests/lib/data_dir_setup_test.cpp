// Moving data left under older folder names, copying trees, the database
// backup and the settings values the start-up reads.

#include "lib/startup/data_dir_setup.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <thread>

#include "lib/app_process.hpp"
#include "lib/startup/startup_settings.hpp"
#include "platform/fs/abandoned_temporaries.hpp"
#include "storage/connection.hpp"
#include "storage/database_backup.hpp"
#include "support/result_matchers.hpp"

namespace qz::lib::testing {
namespace {

using qz::testing::HasValue;
using qz::testing::IsOk;

// What migrate_legacy_data_dirs wrote to its error stream.
std::string migrate_and_capture(const std::filesystem::path& base) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* err = ::open_memstream(&text, &size);
  migrate_legacy_data_dirs(base, err);
  std::fclose(err);
  std::string out(text, size);
  std::free(text);
  return out;
}

// Catches a migration that overwrites existing data, follows a file, or
// moves the pairs in the wrong combination.
TEST(LegacyDataDirs, MovesOnlyWhenTheOldFolderExistsAndTheNewNameIsFree) {
  AppSandbox sandbox;
  const auto base = sandbox.root();
  std::filesystem::create_directories(base / "dev.quillarbor.app" / "nested");
  write_text_file(base / "dev.quillarbor.app" / "nested" / "a.txt", "old");
  std::filesystem::create_directories(base / "dev.quillarbor.app.dev");
  std::filesystem::create_directories(base / "dev.quillarbor.myapp.dev");
  write_text_file(base / "dev.quillarbor.myapp.dev" / "keep.txt", "new");

  std::string err = migrate_and_capture(base);
  EXPECT_EQ(err, "[migration] Moving data from " + (base / "dev.quillarbor.app").string() + " to " +
                     (base / "dev.quillarbor.myapp").string() + "\n");
  EXPECT_EQ(read_text_file(base / "dev.quillarbor.myapp" / "nested" / "a.txt"), "old");
  EXPECT_FALSE(std::filesystem::exists(base / "dev.quillarbor.app"));
  EXPECT_TRUE(std::filesystem::exists(base / "dev.quillarbor.app.dev"));
  EXPECT_EQ(read_text_file(base / "dev.quillarbor.myapp.dev" / "keep.txt"), "new");

  // A second start has nothing left to move; a file under the old name is not a folder.
  write_text_file(base / "dev.quillarbor.app", "not a folder");
  std::filesystem::remove_all(base / "dev.quillarbor.myapp");
  EXPECT_EQ(migrate_and_capture(base), "");
  EXPECT_FALSE(std::filesystem::exists(base / "dev.quillarbor.myapp"));
}

// Catches a copy that drops nested folders, follows folder links into
// loops, or refuses to replace an existing file.
TEST(LegacyDataDirs, CopyDirRecursiveCopiesTheTreeAndReplacesFiles) {
  AppSandbox sandbox;
  const auto from = sandbox.root() / "from";
  const auto to = sandbox.root() / "deep" / "to";
  std::filesystem::create_directories(from / "sub" / "subsub");
  write_text_file(from / "top.txt", "top");
  write_text_file(from / "sub" / "subsub" / "leaf.txt", "leaf");
  std::filesystem::create_symlink("top.txt", from / "link.txt");
  std::filesystem::create_directories(to);
  write_text_file(to / "top.txt", "stale");

  ASSERT_TRUE(copy_dir_recursive(from, to).has_value());
  EXPECT_EQ(read_text_file(to / "top.txt"), "top");
  EXPECT_EQ(read_text_file(to / "sub" / "subsub" / "leaf.txt"), "leaf");
  EXPECT_EQ(read_text_file(to / "link.txt"), "top");

  auto missing = copy_dir_recursive(sandbox.root() / "absent", sandbox.root() / "out");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "No such file or directory (os error 2)");
}

// Catches a backup taken of a missing database, one that misses what still
// sits in the write-ahead log (a run that never checkpointed), one that
// writes through a link planted at its name, or one readable by others.
TEST(DatabaseBackup, IsAConsistentPrivateSnapshotThatReplacesTheOldOne) {
  AppSandbox sandbox;
  const auto db = sandbox.root() / "quillarbor.db";
  const auto backup = main_database_backup_path(db);
  EXPECT_EQ(backup, sandbox.root() / "quillarbor.db.backup");
  backup_main_database(db, stderr);
  EXPECT_FALSE(std::filesystem::exists(backup));

  // A writer that is still open keeps its rows in quillarbor.db-wal only.
  auto writer = storage::Connection::open(db.string());
  ASSERT_THAT(writer, IsOk());
  ASSERT_THAT(writer->execute_batch("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                                    "CREATE TABLE t(v); INSERT INTO t VALUES (1), (2);"),
              IsOk());
  const auto victim = sandbox.root() / "victim";
  write_text_file(victim, "keep");
  std::filesystem::create_symlink(victim, backup);

  backup_main_database(db, stderr);
  EXPECT_EQ(read_text_file(victim), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(backup));
  EXPECT_EQ(std::filesystem::status(backup).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto copy = storage::Connection::open(backup.string());
  ASSERT_THAT(copy, IsOk());
  EXPECT_THAT(copy->query_value<std::int64_t>("SELECT count(*) FROM t"), HasValue(std::optional<std::int64_t>(2)));

  ASSERT_THAT(writer->execute("INSERT INTO t VALUES (3)"), IsOk());
  backup_main_database(db, stderr);
  auto second = storage::Connection::open(backup.string());
  ASSERT_THAT(second, IsOk());
  EXPECT_THAT(second->query_value<std::int64_t>("SELECT count(*) FROM t"), HasValue(std::optional<std::int64_t>(3)));
  // Only the database and its companions are left: no temporary.
  for (const auto& entry : std::filesystem::directory_iterator(sandbox.root())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

// Catches a start that copies a large database again although nothing has
// written to it since the backup, and one that keeps a stale backup after a
// write (a settled file or a write-ahead log that still holds it).
TEST(DatabaseBackup, IsTakenAgainOnlyAfterTheDatabaseChanged) {
  AppSandbox sandbox;
  const auto db = sandbox.root() / "quillarbor.db";
  const auto backup = main_database_backup_path(db);
  auto write = [&](std::string_view sql) {
    auto writer = storage::Connection::open(db.string());
    ASSERT_THAT(writer, IsOk());
    ASSERT_THAT(writer->execute_batch(sql), IsOk());
  };  // closing the last connection folds the log into the main file
  auto inode_of = [](const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
  };
  auto rows_in_backup = [&] {
    auto copy = storage::Connection::open(backup.string());
    EXPECT_THAT(copy, IsOk());
    return copy->query_value<std::int64_t>("SELECT count(*) FROM t").value_or(std::nullopt).value_or(-1);
  };

  write("PRAGMA journal_mode=WAL; CREATE TABLE t(v); INSERT INTO t VALUES (1);");
  backup_main_database(db, stderr);
  const auto first = inode_of(backup);
  ASSERT_NE(first, 0U);
  backup_main_database(db, stderr);
  EXPECT_EQ(inode_of(backup), first) << "an unchanged database was copied again";

  write("INSERT INTO t VALUES (2);");
  backup_main_database(db, stderr);
  EXPECT_NE(inode_of(backup), first);
  EXPECT_EQ(rows_in_backup(), 2);

  // A run that ended without folding its log in: the log holds the change.
  auto open_writer = storage::Connection::open(db.string());
  ASSERT_THAT(open_writer, IsOk());
  ASSERT_THAT(open_writer->execute_batch("PRAGMA wal_autocheckpoint=0; INSERT INTO t VALUES (3);"), IsOk());
  const auto before_log = inode_of(backup);
  backup_main_database(db, stderr);
  EXPECT_NE(inode_of(backup), before_log);
  EXPECT_EQ(rows_in_backup(), 3);
}

// The start sweeps its data folder for the temporaries of interrupted writes
// while the backup's copy is still being flushed: the copy waiting for its
// rename must not look like one a killed run left, even when the database it
// copies was last written long before this process started, and once in
// place it carries that database's time.
TEST(DatabaseBackup, ACopyWaitingForItsRenameOutlivesTheStartsSweep) {
  AppSandbox sandbox;
  const auto db = sandbox.root() / "quillarbor.db";
  {
    auto writer = storage::Connection::open(db.string());
    ASSERT_THAT(writer, IsOk());
    ASSERT_THAT(writer->execute_batch("PRAGMA journal_mode=WAL; CREATE TABLE t(v); INSERT INTO t VALUES (1);"), IsOk());
  }
  const timespec last_week[2] = {{::time(nullptr) - 7 * 24 * 3600, 0}, {::time(nullptr) - 7 * 24 * 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, db.c_str(), last_week, 0), 0);

  const auto backup = main_database_backup_path(db);
  auto pending = storage::copy_database_for_backup(db, backup);
  ASSERT_THAT(pending, IsOk());
  ASSERT_TRUE(pending->has_copy());
  EXPECT_THAT(fs::remove_abandoned_temporaries_below(sandbox.root()), ::testing::IsEmpty());
  ASSERT_THAT(std::move(*pending).put_in_place(), IsOk());

  struct stat copy {};
  ASSERT_EQ(::stat(backup.c_str(), &copy), 0);
  EXPECT_EQ(copy.st_mtim.tv_sec, last_week[1].tv_sec);
  const auto again = storage::copy_database_for_backup(db, backup);
  ASSERT_THAT(again, IsOk());
  EXPECT_FALSE(again->has_copy()) << "the copy in place was not taken for the database as it is";
}

// A database this build's start will migrate (its schema stamp is not this
// build's) must have its backup on disk before it is opened: the flush may
// not be left beside a schema run that could commit first and be cut off.
TEST(DatabaseBackup, ADatabaseToBeMigratedHasItsBackupInPlaceBeforeItOpens) {
  AppSandbox sandbox;
  const auto db = sandbox.root() / "quillarbor.db";
  {
    auto writer = storage::Connection::open(db.string());
    ASSERT_THAT(writer, IsOk());
    ASSERT_THAT(writer->execute_batch("PRAGMA journal_mode=WAL; PRAGMA user_version=0; CREATE TABLE t(v);"
                                      "INSERT INTO t VALUES (1), (2);"),
                IsOk());
  }
  std::jthread flushing = start_main_database_backup(db, stderr);
  EXPECT_FALSE(flushing.joinable()) << "the backup was left flushing beside the migration";
  auto copy = storage::Connection::open(main_database_backup_path(db).string());
  ASSERT_THAT(copy, IsOk());
  EXPECT_THAT(copy->query_value<std::int64_t>("SELECT count(*) FROM t"), HasValue(std::optional<std::int64_t>(2)));
}

// A reader holding its snapshot keeps the write-ahead log from being folded
// into the main file, so the main file alone would miss committed rows: the
// backup must still hold every one of them.
TEST(DatabaseBackup, HoldsTheLogsRowsWhileAReaderKeepsTheLogInUse) {
  AppSandbox sandbox;
  const auto db = sandbox.root() / "quillarbor.db";
  const auto backup = main_database_backup_path(db);
  auto writer = storage::Connection::open(db.string());
  ASSERT_THAT(writer, IsOk());
  ASSERT_THAT(writer->execute_batch("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                                    "CREATE TABLE t(v); INSERT INTO t VALUES (1), (2);"),
              IsOk());
  auto reader = storage::Connection::open(db.string());
  ASSERT_THAT(reader, IsOk());
  ASSERT_THAT(reader->execute_batch("BEGIN; SELECT count(*) FROM t;"), IsOk());
  ASSERT_THAT(writer->execute("INSERT INTO t VALUES (3)"), IsOk());

  backup_main_database(db, stderr);
  auto copy = storage::Connection::open(backup.string());
  ASSERT_THAT(copy, IsOk());
  EXPECT_THAT(copy->query_value<std::int64_t>("SELECT count(*) FROM t"), HasValue(std::optional<std::int64_t>(3)));
  EXPECT_THAT(copy->query_value<std::string>("PRAGMA integrity_check"), HasValue(std::optional<std::string>("ok")));
}

// Catches settings read with the wrong defaults or a wrongly typed value
// accepted instead of failing the load.
TEST(StartupSettings, DefaultsWithoutAFileAndFailsOnWrongTypes) {
  AppSandbox sandbox;
  std::filesystem::create_directories(sandbox.data_dir());
  auto defaults = load_startup_settings(sandbox.data_dir());
  ASSERT_TRUE(defaults.has_value());
  EXPECT_TRUE(defaults->session_logs_enabled);
  EXPECT_EQ(defaults->session_logs_retention_days, 30U);
  EXPECT_FALSE(defaults->remote_enabled);

  struct Case {
    std::string text;
    bool loads;
  };
  const std::vector<Case> cases = {
      {R"({"sessionLogsEnabled": false, "sessionLogsRetentionDays": 4294967295, "remote": {"enabled": true}})", true},
      {R"({"sessionLogsRetentionDays": 4294967296})", false},
      {R"({"sessionLogsRetentionDays": 30.0})", false},
      {R"({"sessionLogsRetentionDays": -1})", false},
      {R"({"sessionLogsEnabled": "true"})", false},
      {R"({"remote": true})", false},
      {R"([])", false},
      {R"({"unrelated": [1, 2]})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_text_file(sandbox.data_dir() / "settings.json", c.text);
    EXPECT_EQ(load_startup_settings(sandbox.data_dir()).has_value(), c.loads);
  }
  write_text_file(sandbox.data_dir() / "settings.json", cases[0].text);
  auto loaded = load_startup_settings(sandbox.data_dir());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->session_logs_enabled);
  EXPECT_EQ(loaded->session_logs_retention_days, 4294967295U);
  EXPECT_TRUE(loaded->remote_enabled);
}

}  // namespace
}  // namespace qz::lib::testing
