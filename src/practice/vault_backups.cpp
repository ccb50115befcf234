#include "practice/vault_backups.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <fstream>
#include <system_error>

#include "core/ids/ids.hpp"
#include "core/kill_point/kill_point.hpp"
#include "core/utf8.hpp"
#include "platform/fs/copy_file.hpp"
#include "platform/fs/creation_mask.hpp"
#include "practice/cabinet_operations.hpp"
#include "practice/record_files.hpp"
#include "practice/vault_copy_records.hpp"
#include "practice/vault_fiches.hpp"

namespace qz::practice {
namespace {

constexpr std::time_t kRetentionSeconds = 604800;

// Midnight UTC of a "YYYY-MM-DD" name, when it is one.
std::optional<std::time_t> date_name_midnight(const std::string& name) {
  int year = 0;
  int month = 0;
  int day = 0;
  char rest = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? name[i] != '-' : (name[i] < '0' || name[i] > '9')) return std::nullopt;
  }
  if (name.size() != 10 || std::sscanf(name.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &rest) != 3) {
    return std::nullopt;
  }
  std::tm date{};
  date.tm_year = year - 1900;
  date.tm_mon = month - 1;
  date.tm_mday = day;
  const std::time_t midnight = ::timegm(&date);
  // A day or month out of range normalises to another date: not a date name.
  if (date.tm_year != year - 1900 || date.tm_mon != month - 1 || date.tm_mday != day) return std::nullopt;
  return midnight;
}

// Whether `inner` is `outer` or lies beneath it, compared by the components
// of their canonical forms.
bool lies_inside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  std::error_code error;
  const auto a = std::filesystem::weakly_canonical(inner, error);
  if (error) return false;
  const auto b = std::filesystem::weakly_canonical(outer, error);
  if (error) return false;
  auto [mismatch, ignored] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  return mismatch == b.end();
}


// A backup place may not be the vault, lie inside it, or hold it: the copy
// would read what it writes, and clearing one would destroy the other.
StudioResult refuse_overlap(const std::filesystem::path& place, const std::filesystem::path& vault) {
  if (lies_inside(place, vault) || lies_inside(vault, place)) {
    return fail(std::string("The backup folder cannot be the vault, lie inside it or contain it."));
  }
  return {};
}

// The day's backup replaces only an earlier backup the studio made: a
// folder (or file) of that name without the marker is the user's, and the
// run is refused before it writes anything.
StudioResult refuse_foreign_today(const std::filesystem::path& todays) {
  if (!path_has_metadata(todays) || path_has_metadata(todays / kBackupMarker)) return {};
  return fail("Today's backup folder " + to_valid_utf8(todays.string()) +
              " was not made by Quillarbor. Move or rename it, then run the backup again.");
}

// A staged copy is handed kUnnoted: the run's record has one cut off by a
// kill removed whole, its temporaries with it.
class TreeCopy {
 public:
  explicit TreeCopy(std::string_view step = {}, const fs::TemporaryNotes* notes = nullptr)
      : step_(step), notes_(notes) {}
  StudioResult copy(const std::filesystem::path& source, const std::filesystem::path& target) {
    std::error_code error;
    std::filesystem::create_directories(target, error);
    if (error) return fail("Failed to create " + target.string() + ": " + error.message());
    std::filesystem::directory_iterator it(source, error);
    if (error) return fail("Failed to copy " + source.string() + ": " + error.message());
    for (std::filesystem::directory_iterator end; it != end; it.increment(error)) {
      if (error) return fail("Failed to read copy entry: " + error.message());
      const auto destination = target / it->path().filename();
      std::error_code probe;
      // A link to a folder is not followed: a link back up the tree would
      // copy for ever, and one out of the vault would copy what is not its.
      if (std::filesystem::is_symlink(it->symlink_status(probe)) && std::filesystem::is_directory(it->path(), probe)) {
        continue;
      }
      if (std::filesystem::is_directory(it->path(), probe)) {
        QZ_TRY_VOID(copy(it->path(), destination));
        continue;
      }
      if (is_special_file(it->path())) continue;
      if (auto copied = fs::copy_file_atomically(it->path(), destination, fs::copied_file_mode(it->path()), notes_);
          !copied) {
        return fail("Failed to copy file: " + copied.error().io.display());
      }
      if (!step_.empty()) core::kill_point(step_);
    }
    if (error) return fail("Failed to read copy entry: " + error.message());
    return {};
  }

 private:
  std::string_view step_;
  const fs::TemporaryNotes* notes_;
};

// Names the run's folders with one fresh tag and records them before any of
// them exists.
StudioValue<VaultCopyRun> start_copy_run(const platform::AppPaths& paths, VaultCopyKind kind,
                                         std::filesystem::path target, const std::filesystem::path& staging_prefix,
                                         const std::filesystem::path& aside_prefix) {
  if (!paths.data) return fail(std::string("Cannot determine data directory."));
  const std::string tag = ids::new_uuid_v4();
  VaultCopyRun run{.data_dir = *paths.data,
                   .tag = tag,
                   .kind = kind,
                   .target = std::move(target),
                   .staging = staging_prefix.string() + tag,
                   .aside = aside_prefix.string() + tag};
  QZ_TRY_VOID(record_vault_copy(run, false));
  return run;
}

// A run that failed before its swap: the staging copy goes, the target was
// never touched.
void abandon_copy_run(const VaultCopyRun& run) {
  std::error_code ignored;
  std::filesystem::remove_all(run.staging, ignored);
  clear_vault_copy(run);
}

// The kill points of one flow's swap.
struct SwapSteps {
  std::string_view copied;
  std::string_view old_aside;
  std::string_view renamed;
};

// Swaps the whole staging copy in: the target is renamed aside, the copy
// renamed into its place, and only then is the old one deleted, so a kill at
// any step leaves one of the two whole (the next start settles the rest).
StudioResult swap_in_copy(const VaultCopyRun& run, const SwapSteps& steps, std::string_view failure) {
  if (auto recorded = record_vault_copy(run, true); !recorded) {
    abandon_copy_run(run);
    return recorded;
  }
  core::kill_point(steps.copied);
  std::error_code error;
  const bool had_target = path_has_metadata(run.target);
  if (had_target) {
    std::filesystem::rename(run.target, run.aside, error);
    if (error) {
      abandon_copy_run(run);
      return fail(std::string(failure) + error.message());
    }
    core::kill_point(steps.old_aside);
  }
  std::filesystem::rename(run.staging, run.target, error);
  if (error) {
    std::error_code put_back;
    if (had_target) std::filesystem::rename(run.aside, run.target, put_back);
    if (put_back) {
      // Something took the target's place meanwhile: the record stays, and
      // the next start settles the folder set aside against it.
      std::error_code ignored;
      std::filesystem::remove_all(run.staging, ignored);
    } else {
      abandon_copy_run(run);
    }
    return fail(std::string(failure) + error.message());
  }
  core::kill_point(steps.renamed);
  std::filesystem::remove_all(run.aside, error);
  clear_vault_copy(run);
  return {};
}

}  // namespace

StudioResult copy_folder_tree(const std::filesystem::path& source, const std::filesystem::path& target) {
  return TreeCopy().copy(source, target);
}

StudioResult prune_backups(const std::filesystem::path& backup_root, std::time_t now) {
  std::error_code error;
  std::filesystem::directory_iterator it(backup_root, error);
  if (error) return fail("Failed to prune backups: " + error.message());
  for (std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) return fail("Failed to read backup: " + error.message());
    std::error_code probe;
    if (!std::filesystem::is_directory(it->path(), probe)) continue;
    // Only backups the studio made are pruned: a date-named folder of the
    // user's own in the same place stays.
    const auto midnight = date_name_midnight(it->path().filename().string());
    if (midnight && *midnight < now - kRetentionSeconds && path_has_metadata(it->path() / kBackupMarker)) {
      std::filesystem::remove_all(it->path(), probe);
    }
  }
  if (error) return fail("Failed to read backup: " + error.message());
  return {};
}

StudioValue<BackupEntry> run_backup(const platform::AppPaths& paths, const std::string& root,
                                    const std::string& backup_root) {
  const auto vault = vault_path(root);
  QZ_TRY_VOID(refuse_overlap(backup_root, vault));
  const std::string name = today_local_date();
  QZ_TRY_VOID(refuse_foreign_today(std::filesystem::path(backup_root) / name));
  if (!path_has_metadata(vault)) QZ_TRY_VOID(ensure_vault(root));
  std::error_code error;
  std::filesystem::create_directories(backup_root, error);
  if (error) return fail("Failed to create backup folder: " + error.message());
  QZ_TRY(VaultCopyRun run, start_copy_run(paths, VaultCopyKind::kBackup, std::filesystem::path(backup_root) / name,
                                          std::filesystem::path(backup_root) / ("." + name + "-"),
                                          std::filesystem::path(backup_root) / ("." + name + "-old-")));
  if (auto copied = TreeCopy("studio_backup.copying", &fs::kUnnoted).copy(vault, run.staging); !copied) {
    abandon_copy_run(run);
    return fail(std::move(copied).error());
  }
  // The marker goes in last: a backup folder without it was never finished.
  std::ofstream(run.staging / kBackupMarker) << "";
  // Asked again: a folder may have taken the day's name while the copy ran.
  if (auto still_ours = refuse_foreign_today(run.target); !still_ours) {
    abandon_copy_run(run);
    return fail(std::move(still_ours).error());
  }
  QZ_TRY_VOID(swap_in_copy(run,
                           {.copied = "studio_backup.copied",
                            .old_aside = "studio_backup.old_aside",
                            .renamed = "studio_backup.renamed"},
                           "Failed to replace today's backup: "));
  QZ_TRY_VOID(prune_backups(backup_root, std::time(nullptr)));
  return BackupEntry{.id = name, .path = to_valid_utf8(run.target.string()), .created_at = now_rfc3339()};
}

StudioValue<std::vector<BackupEntry>> list_backups(const std::string& backup_root) {
  std::vector<BackupEntry> backups;
  if (!path_has_metadata(backup_root)) return backups;
  std::error_code error;
  std::filesystem::directory_iterator it(backup_root, error);
  if (error) return fail("Failed to list backups: " + error.message());
  for (std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) return fail("Failed to read backup: " + error.message());
    std::error_code probe;
    if (!std::filesystem::is_directory(it->path(), probe)) continue;
    const std::string name = to_valid_utf8(it->path().filename().string());
    backups.push_back(BackupEntry{.id = name, .path = to_valid_utf8(it->path().string()), .created_at = name});
  }
  if (error) return fail("Failed to read backup: " + error.message());
  std::stable_sort(backups.begin(), backups.end(), [](const auto& a, const auto& b) { return a.id > b.id; });
  return backups;
}

StudioValue<CabinetView> restore_backup(const platform::AppPaths& paths, const std::string& root,
                                        const std::string& backup_path) {
  std::error_code error;
  if (!std::filesystem::is_directory(backup_path, error)) return fail(std::string("Backup folder was not found."));
  const auto vault = vault_path(root);
  QZ_TRY_VOID(refuse_overlap(backup_path, vault));
  // The answer is the loaded cabinet, so whatever would refuse it refuses
  // now, before the vault is swapped: a folder that holds no cabinet keeps
  // its own `Quillarbor` folder.
  QZ_TRY_VOID(load_cabinet(root));
  {
    auto held = lock_cabinet(root);
    QZ_TRY(VaultCopyRun run, start_copy_run(paths, VaultCopyKind::kRestore, vault,
                                            std::filesystem::path(root) / ".Quillarbor-restore-",
                                            std::filesystem::path(root) / ".Quillarbor-old-"));
    if (auto copied = TreeCopy("studio_restore.copying", &fs::kUnnoted).copy(backup_path, run.staging); !copied) {
      abandon_copy_run(run);
      return fail(std::move(copied).error());
    }
    std::filesystem::remove(run.staging / kBackupMarker, error);
    QZ_TRY_VOID(swap_in_copy(run,
                             {.copied = "studio_restore.copied",
                              .old_aside = "studio_restore.old_aside",
                              .renamed = "studio_restore.renamed"},
                             "Failed to clear vault before restore: "));
  }
  return load_cabinet(root);
}

}  // namespace qz::practice
