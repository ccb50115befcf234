#include "lib/startup/data_dir_setup.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "platform/fs/copy_file.hpp"
#include "platform/fs/safe_open.hpp"
#include "storage/database_backup.hpp"

namespace qz::lib {
namespace {

IoError data_dir_io_error(const std::error_code& error) {
  if (error.category() == std::generic_category() || error.category() == std::system_category()) {
    return IoError::from_errno(error.value());
  }
  return IoError::custom(error.message());
}

bool legacy_dir_is_directory(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool legacy_path_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

void migrate_one_legacy_dir(const std::filesystem::path& old_dir, const std::filesystem::path& new_dir,
                            std::FILE* err) {
  if (!legacy_dir_is_directory(old_dir) || legacy_path_exists(new_dir)) return;
  fmt::print(err, "[migration] Moving data from {} to {}\n", old_dir.string(), new_dir.string());
  if (::rename(old_dir.c_str(), new_dir.c_str()) == 0) return;
  fmt::print(err, "[migration] rename failed ({}), trying copy fallback\n", IoError::from_errno(errno).display());
  auto copied = copy_dir_recursive(old_dir, new_dir);
  if (!copied.has_value()) {
    fmt::print(err, "WARNING: Could not migrate data directory: {}. Old data remains at {}\n",
               copied.error().display(), old_dir.string());
    return;
  }
  std::error_code ignored;
  std::filesystem::remove_all(old_dir, ignored);
}

void warn_backup_failed(std::FILE* err, const storage::SqlError& error) {
  fmt::print(err, "WARNING: Could not back up database before migration: {}\n", error.message);
  std::fflush(err);
}

}  // namespace

void migrate_legacy_data_dirs(const std::filesystem::path& base, std::FILE* err) {
  constexpr std::pair<const char*, const char*> kLegacyPairs[] = {
      {"dev.quillarbor.app", "dev.quillarbor.myapp"},
      {"dev.quillarbor.app.dev", "dev.quillarbor.myapp.dev"},
  };
  for (const auto& [old_name, new_name] : kLegacyPairs) migrate_one_legacy_dir(base / old_name, base / new_name, err);
  std::fflush(err);
}

Result<void, IoError> copy_dir_recursive(const std::filesystem::path& source,
                                         const std::filesystem::path& destination) {
  if (auto created = fs::create_private_dirs(destination); !created.has_value()) return fail(created.error().io);
  std::error_code error;
  std::filesystem::directory_iterator it(source, error);
  if (error) return fail(data_dir_io_error(error));
  for (std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) return fail(data_dir_io_error(error));
    auto target = destination / it->path().filename();
    auto status = it->symlink_status(error);
    if (error) return fail(data_dir_io_error(error));
    if (std::filesystem::is_directory(status)) {
      QZ_TRY_VOID(copy_dir_recursive(it->path(), target));
      continue;
    }
    if (auto copied = fs::copy_file_atomically(it->path(), target); !copied.has_value()) {
      return fail(copied.error().io);
    }
  }
  if (error) return fail(data_dir_io_error(error));
  return {};
}

std::filesystem::path main_database_backup_path(const std::filesystem::path& database) {
  auto backup = database;
  backup.replace_extension("db.backup");
  return backup;
}

void backup_main_database(const std::filesystem::path& database, std::FILE* err) {
  // The returned thread is joined here: the backup is in place on return.
  (void)start_main_database_backup(database, err);
}

std::jthread start_main_database_backup(const std::filesystem::path& database, std::FILE* err) {
  if (!legacy_path_exists(database)) return {};
  auto copied = storage::copy_database_for_backup(database, main_database_backup_path(database));
  if (!copied.has_value()) {
    warn_backup_failed(err, copied.error());
    return {};
  }
  if (!copied->has_copy()) return {};
  // The copy is the way back from this start's schema run: when that run
  // will change the schema, the copy is on disk before the database opens,
  // so a run that ends mid-migration never leaves the file migrated and the
  // backup without its pre-migration state.
  if (!copied->schema_stamped_current()) {
    if (auto placed = std::move(copied).value().put_in_place(); !placed.has_value()) {
      warn_backup_failed(err, placed.error());
    }
    return {};
  }
  // Flushing the copy waits for the disk, about as long again as the copy
  // took; the database can be opened meanwhile, since the copy is complete.
  return std::jthread([pending = std::move(copied).value(), err]() mutable {
    if (auto placed = std::move(pending).put_in_place(); !placed.has_value()) warn_backup_failed(err, placed.error());
  });
}

}  // namespace qz::lib
