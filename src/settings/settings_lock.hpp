#pragma once
// The two locks around every read-modify-write of settings.json.
//
// In this process: one poisonable mutex (settings_mutex()); a holder that
// fails abnormally poisons it, and every later settings operation then fails
// with "Settings file lock is poisoned". Across processes: an open file
// description lock (F_OFD_SETLK) on `settings.lock` beside settings.json. OFD
// locks belong to one open, so two opens in this process exclude each other
// as two processes do; the descriptor is close-on-exec, so an agent child
// never holds the lock for its lifetime.
//
// Order: the mutex first, then the file; release in reverse.

#include <chrono>
#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "core/sync/poison_mutex.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::settings {

inline constexpr const char* kSettingsLockPoisonedText = "Settings file lock is poisoned";

// The in-process settings lock; it guards no data of its own.
PoisonMutex<int>& settings_mutex();

struct SettingsLockWait {
  std::chrono::milliseconds retry_every{25};
  // There is no limit: the caller waits for as long as another holder keeps
  // the lock. A wait this long is logged once, so a stuck holder shows.
  std::chrono::milliseconds warn_after{1000};
};

// Held while alive; closing the descriptor releases the lock.
class SettingsFileLock {
 public:
  explicit SettingsFileLock(fs::UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  fs::UniqueFd fd_;
};

// Creates the folder of `settings_path` (0700) and locks `settings.lock`
// beside it, retrying while another open holds it, without limit. The lock
// file is opened as any file is, links followed; what cannot be opened (a
// folder, a link loop) fails with the system's text. The error text is what
// follows "Could not lock settings: " (a system error text, or "settings lock
// is not a regular file" for an opened file that is no plain file).
Result<SettingsFileLock, std::string> lock_settings_file(const std::filesystem::path& settings_path,
                                                         SettingsLockWait wait = {});

// `settings.lock` beside `settings_path`.
[[nodiscard]] std::filesystem::path settings_lock_path(const std::filesystem::path& settings_path);

}  // namespace qz::settings
