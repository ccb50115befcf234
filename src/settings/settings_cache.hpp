#pragma once
// The last settings document loaded, kept with the version of settings.json
// it was read from, so that a load (which holds the settings locks) that
// finds the file unchanged does not open or parse it again. The writer
// forgets the document after it replaced the file.
//
// A version is the file's stamp (device, inode, size and both change times,
// links followed, as the read follows them); a missing file is versioned by
// its folder's stamp, so a folder made again is read again, and so is one in
// which any entry was made, removed or renamed since: a file made there, by
// this process or another, moves the folder's times. A document kept for a
// missing file is therefore checked by the folder's stamp alone, one stat
// call instead of the file's failing one and the folder's. The settings
// writer replaces the file whole, which gives it a new inode, and forgets the
// kept document itself; any other change (an editor, another process) moves
// the stamp. A document whose file changed within the last two seconds is not
// kept: a rewrite within one tick of a coarse file-system clock could leave
// the stamp as it was, so only a file that has been still for longer than
// any tick is trusted by its stamp; the same holds for the folder of a
// missing file.
//
// One document is kept, for one path. The lock is a leaf, held only for a
// look-up or a replacement.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/fs/file_stamp.hpp"
#include "settings/app_settings.hpp"

namespace qz::settings {

struct SettingsFileVersion {
  // Nothing when the file does not exist.
  std::optional<fs::FileStamp> file;
  // The folder's stamp, when the file does not exist.
  std::optional<fs::FileStamp> folder;

  friend bool operator==(const SettingsFileVersion&, const SettingsFileVersion&) = default;
};

// The version of the file at `path` now; nothing when it cannot be told (a
// stat failure other than a missing file, or a missing folder), so the
// caller reads the file and meets the failure there; nothing too for a link
// that leads nowhere. One stat call, three for a missing file.
[[nodiscard]] std::optional<SettingsFileVersion> settings_file_version(const std::filesystem::path& path);

// The document kept for `path` when it was read from `version`; null
// otherwise.
[[nodiscard]] std::shared_ptr<const AppSettings> cached_settings(const std::filesystem::path& path,
                                                                 const SettingsFileVersion& version);

// The document kept for `path` when it was read while the file did not
// exist and its folder is still as it was then (one stat call); null
// otherwise, with no call when the kept document is of an existing file.
[[nodiscard]] std::shared_ptr<const AppSettings> cached_settings_while_missing(const std::filesystem::path& path);

// Keeps `settings`, read from `version` of `path`, unless the file changed
// too recently (against `now`).
void remember_settings(const std::filesystem::path& path, const SettingsFileVersion& version,
                       std::shared_ptr<const AppSettings> settings,
                       std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Drops the kept document; the settings writer calls it after every write.
void forget_cached_settings();

}  // namespace qz::settings
