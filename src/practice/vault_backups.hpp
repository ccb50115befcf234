#pragma once
// Dated copies of a cabinet's vault in a backup folder the user chose: one
// per local date, the ones older than a week pruned after each backup, and
// a restore that replaces the vault with one of them.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/dirs/app_paths.hpp"
#include "practice/record_files.hpp"
#include "practice/studio_records.hpp"

namespace qz::practice {

// Left in every backup folder the studio makes, last: retention prunes only
// those, and a backup without it was never finished.
inline constexpr std::string_view kBackupMarker = ".quillarbor-backup";

struct BackupEntry {
  std::string id;
  std::string path;
  std::string created_at;
};

// A backup and a restore copy beside their target and swap the copy in by
// renames, recorded in the core's data folder (vault_copy_records.hpp): a
// run cut off at any step leaves the old or the new copy whole. The day's
// folder is replaced only when it holds the marker: anything else of that
// name is refused before anything is written, and stays as it is. Each
// file is copied with its permissions less the creation mask, as cp copies.
StudioValue<BackupEntry> run_backup(const platform::AppPaths& paths, const std::string& root,
                                    const std::string& backup_root);
// Every folder of the backup root, newest name first.
StudioValue<std::vector<BackupEntry>> list_backups(const std::string& backup_root);
StudioValue<CabinetView> restore_backup(const platform::AppPaths& paths, const std::string& root,
                                        const std::string& backup_path);

// Deletes the backups (date-named folders holding the studio's marker) of
// `backup_root` whose date, at midnight UTC, lies more than seven days
// before `now`; every other entry stays.
StudioResult prune_backups(const std::filesystem::path& backup_root, std::time_t now);

// Copies `source` into `target`, nothing in the target deleted; links to
// folders are not followed.
StudioResult copy_folder_tree(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace qz::practice

template <>
struct qz::json::RecordTraits<qz::practice::BackupEntry> {
  using T = qz::practice::BackupEntry;
  static constexpr std::string_view name = "BackupEntry";
  static constexpr auto fields =
      std::make_tuple(field("id", &T::id), field("path", &T::path), field("createdAt", &T::created_at));
};
