/*
 * Locates, creates and opens a project's `.recall` folder and reports on the vault in it.
 * vault_folder_of only builds the path, while ensure_vault_folder makes the folder and checks what
 * is really there. recall_status runs both and registers the vault before reading its status;
 * recall_health takes neither step and gathers its figures through database queries.
 */
#include "recall/vault/vault_overview.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "platform/fs/safe_open.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/opener/opener.hpp"
#include "recall/store/recall_stats.hpp"
#include "recall/vault/vault_files.hpp"
#include "recall/vault/vault_rows.hpp"

namespace qz::recall {
// Follows links, so a link to a folder counts as one. A path that cannot be examined answers
// false, just like a missing one.
bool is_existing_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string vault_folder_of(const std::string& project_path) {
  return (std::filesystem::path(project_path) / ".recall").string();
}

Result<void, std::string> open_vault_folder(opener::Opener& opener, const std::string& project_path) {
  const std::string vault = vault_folder_of(project_path);
  struct stat info {};
  if (::stat(vault.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return fail("no .recall directory at " + project_path);
  }
  auto opened = opener.open_path(vault);
  if (!opened.has_value()) return fail("failed to open vault: " + opened.error().cause);
  return {};
}

Result<void, RecallVaultError> ensure_vault_folder(const std::string& project_path) {
  fs::UniqueFd project(::open(project_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (project.get() < 0) return fail(vault_error_from_io(IoError::from_errno(errno)));
  // EEXIST only says that some entry has the name; the open below decides whether it is a folder.
  if (::mkdirat(project.get(), ".recall", 0777) != 0 && errno != EEXIST) {
    return fail(vault_error_from_io(IoError::from_errno(errno)));
  }
  // A `.recall` that is a link would carry every note write elsewhere.
  auto folder = fs::open_beneath(project.get(), ".recall", O_RDONLY | O_DIRECTORY);
  if (!folder.has_value()) {
    // A file in its place is named as such, not as a bare "Not a directory".
    struct stat info {};
    if (::fstatat(project.get(), ".recall", &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode) &&
        !S_ISLNK(info.st_mode)) {
      // For a plain file this call fails with "exists but is not a directory", and QZ_TRY returns
      // that. Should the entry have become a folder by now, the open's error below is answered.
      QZ_TRY([[maybe_unused]] const auto checked, ensure_directory_exists(vault_folder_of(project_path)));
    }
    return fail(vault_error_from_io(folder.error().io));
  }
  return {};
}

Result<RecallStatusResult, RecallVaultError> recall_status(storage::Database& database,
                                                           const std::string& project_path) {
  // A missing project gets a default result, not an error, and returns before a folder or row is
  // made for it.
  if (!is_existing_directory(project_path)) return RecallStatusResult{};
  QZ_TRY_VOID(ensure_vault_folder(project_path));
  QZ_TRY([[maybe_unused]] const std::int64_t vault_id,
         open_recall_vault_row(database, project_path, vault_folder_of(project_path), false));
  QZ_TRY(auto status, get_recall_vault_status(database, project_path));
  return RecallStatusResult{.registered = status.has_value(), .status = std::move(status)};
}

Result<RecallHealth, RecallVaultError> recall_health(storage::Database& database, const std::string& project_path) {
  QZ_TRY(auto status, get_recall_vault_status(database, project_path));
  RecallHealth health;
  // Only the status query above can fail the whole answer. A count whose query fails becomes 0, so
  // 0 does not prove that there are no notes.
  health.note_count = recall::count_recall_notes(database, project_path).value_or(0);
  if (auto by_type = recall::recall_notes_by_type(database, project_path); by_type.has_value()) {
    // A type with 3 notes becomes the two-element array [type, 3]; a failed query adds nothing.
    for (auto& [type, count] : *by_type) health.note_counts_by_type.emplace_back(json::Array{json::Value(type), json::Value(count)});
  }
  health.harvests_total = recall::count_recall_harvests(database, project_path).value_or(0);
  if (status) {
    health.last_indexed_at = status->last_indexed_at;
    health.vault_path = status->vault_path;
  }
  return health;
}

}  // namespace qz::recall
