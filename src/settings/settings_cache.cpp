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
  const std::chrono::nanoseconds since_epoch =
      std::chrono::seconds(time.seconds) + std::chrono::nanoseconds(time.nanoseconds);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

}  // namespace

std::optional<SettingsFileVersion> settings_file_version(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return SettingsFileVersion{.file = fs::FileStamp::of(info)};
  if (errno != ENOENT) return std::nullopt;
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return SettingsFileVersion{.file = std::nullopt, .folder_device = info.st_dev, .folder_inode = info.st_ino};
}

std::shared_ptr<const AppSettings> cached_settings(const std::filesystem::path& path,
                                                   const SettingsFileVersion& version) {
  auto kept = kept_settings().lock();
  if (!*kept || (*kept)->version != version || (*kept)->path != path) return nullptr;
  return (*kept)->settings;
}

void remember_settings(const std::filesystem::path& path, const SettingsFileVersion& version,
                       std::shared_ptr<const AppSettings> settings, std::chrono::system_clock::time_point now) {
  if (version.file) {
    const auto changed = std::max(as_time_point(version.file->changed), as_time_point(version.file->modified));
    if (changed + kQuietTime > now) return;
  }
  *kept_settings().lock() = KeptSettings{path, version, std::move(settings)};
}

void forget_cached_settings() { kept_settings().lock()->reset(); }

}  // namespace qz::settings
