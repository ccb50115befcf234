/*
 * Saves the bytes of files in a checkout's git folder and later writes them back. A snapshot pairs
 * the path git reports with the bytes, or with no bytes when the file was missing, and the restore
 * reads that absence as an order to delete. Restoring collects its failures as text instead of
 * stopping, so one bad file doesn't keep the others from being put back.
 */
#include "git/conflicts/git_dir_snapshot.hpp"

#include <cerrno>
#include <system_error>

#include "git/conflicts/merge_heads.hpp"
#include "git/guards/write_guards.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/creation_mask.hpp"
#include "platform/fs/read_file.hpp"

namespace qz::git {

const std::vector<std::string>& pending_merge_file_names() {
  static const std::vector<std::string> names{"index",           "MERGE_HEAD", "MERGE_MSG",
                                              "MERGE_MODE",      "MERGE_AUTOSTASH", "AUTO_MERGE"};
  return names;
}

Result<GitDirFileSnapshot, GitOpError> snapshot_git_dir_file(const std::filesystem::path& checkout,
                                                             const std::string& name) {
  QZ_TRY(std::filesystem::path path, git_path(checkout, name));
  auto bytes = fs::read_file(path, {.no_follow = true});
  if (bytes.has_value()) return GitDirFileSnapshot{.path = std::move(path), .bytes = std::move(*bytes)};
  // Just ENOENT counts as absent. Treating another read error, such as a denied permission, the
  // same way would make a later restore delete a file that exists.
  if (bytes.error().os_code() == ENOENT) return GitDirFileSnapshot{.path = std::move(path), .bytes = std::nullopt};
  return fail(unknown_git_failure("Couldn't snapshot the pending merge safely.", bytes.error().display()));
}

Result<void, std::string> restore_git_dir_snapshots(const std::vector<GitDirFileSnapshot>& snapshots) {
  std::string problems;
  const auto note = [&](const std::string& text) {
    if (!problems.empty()) problems += "; ";
    problems += text;
  };
  for (const auto& snapshot : snapshots) {
    std::error_code error;
    if (!snapshot.bytes) {
      // Removing a path that is already gone sets no error, so it counts as restored.
      std::filesystem::remove(snapshot.path, error);
      if (error) note("couldn't remove " + snapshot.path.string() + ": " + error.message());
      continue;
    }
    std::filesystem::create_directories(snapshot.path.parent_path(), error);
    if (error) {
      note("couldn't recreate Git metadata directory: " + error.message());
      continue;
    }
    if (auto written = fs::write_file_atomically(snapshot.path, *snapshot.bytes, fs::user_file_mode());
        !written.has_value()) {
      note("couldn't restore " + snapshot.path.string() + ": " + written.error().display());
    }
  }
  if (!problems.empty()) return fail(std::move(problems));
  return {};
}

}  // namespace qz::git
