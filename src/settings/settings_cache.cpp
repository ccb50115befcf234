/*
 * Holds one parsed document in a single locked slot and hands it out while both path and version
 * match. The version has to be taken before the file is read: if the file changes during the read,
 * the document is then filed under the older stamp, which a later stat no longer matches.
 * Documents are shared as pointers to const, so one already handed out outlives its replacement.
 */
#include "settings/settings_cache.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/sync/guarded.hpp"

namespace qz::settings {
namespace {

constexpr std::chrono::seconds kQuietTime{2};

struct KeptSettings {
  std::filesystem::path path;
  SettingsFileVersion version;
  std::shared_ptr<const AppSettings> settings;
};

sync::Guarded<std::optional<KeptSettings>>& kept_settings() {
  static auto* kept = new sync::Guarded<std::optional<KeptSettings>>();  // never destroyed
  return *kept;
}

std::chrono::system_clock::time_point as_time_point(const fs::FileTime& time) {
  // Added up in nanoseconds before the cast, as the system clock's own tick may be coarser.
  const std::chrono::nanoseconds since_epoch =
      std::chrono::seconds(time.seconds) + std::chrono::nanoseconds(time.nanoseconds);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

// The stamp of the folder that holds `path` (links followed); nothing when
// it is not a directory or cannot be stat'ed.
std::optional<fs::FileStamp> folder_stamp(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return fs::FileStamp::of(info);
}

}  // namespace

std::optional<SettingsFileVersion> settings_file_version(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    // The folder is left out, so changes to neighbouring files do not make an existing file's
    // document stale.
    return SettingsFileVersion{.file = fs::FileStamp::of(info), .folder = std::nullopt};
  }
  if (errno != ENOENT) return std::nullopt;
  // A link that leads nowhere is not versioned: its target may appear
  // without any change to the folder that holds the link.
  if (::lstat(path.c_str(), &info) == 0 || errno != ENOENT) return std::nullopt;
  auto folder = folder_stamp(path);
  if (!folder) return std::nullopt;
  return SettingsFileVersion{.file = std::nullopt, .folder = *folder};
}

std::shared_ptr<const AppSettings> cached_settings_while_missing(const std::filesystem::path& path) {
  std::optional<fs::FileStamp> kept_folder;
  {
    auto kept = kept_settings().lock();
    if (!*kept || (*kept)->version.file || !(*kept)->version.folder || (*kept)->path != path) return nullptr;
    // Copied out so that the stat below runs without the lock.
    kept_folder = (*kept)->version.folder;
  }
  const auto folder = folder_stamp(path);
  if (!folder || *folder != *kept_folder) return nullptr;
  // Looks the slot up again under the lock, since another thread may have replaced or dropped the
  // document during the stat.
  return cached_settings(path, SettingsFileVersion{.file = std::nullopt, .folder = *folder});
}

std::shared_ptr<const AppSettings> cached_settings(const std::filesystem::path& path,
                                                   const SettingsFileVersion& version) {
  auto kept = kept_settings().lock();
  if (!*kept || (*kept)->version != version || (*kept)->path != path) return nullptr;
  return (*kept)->settings;
}

void remember_settings(const std::filesystem::path& path, const SettingsFileVersion& version,
                       std::shared_ptr<const AppSettings> settings, std::chrono::system_clock::time_point now) {
  const std::optional<fs::FileStamp>& stamp = version.file ? version.file : version.folder;
  if (stamp) {
    const auto changed = std::max(as_time_point(stamp->changed), as_time_point(stamp->modified));
    // With a change at 10:00:00, a call at 10:00:01 keeps nothing and one at 10:00:02 does; a
    // stamp in the future is refused too. An older document stays in the slot, where its version
    // still guards it.
    if (changed + kQuietTime > now) return;
  }
  *kept_settings().lock() = KeptSettings{path, version, std::move(settings)};
}

void forget_cached_settings() { kept_settings().lock()->reset(); }

}  // namespace qz::settings
