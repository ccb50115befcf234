#include "settings/settings_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <thread>

#include "core/log/log.hpp"
#include "core/sync/guarded.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::settings {
namespace {

constexpr const char* kSettingsLockLogTarget = "quillarbor_lib::commands::settings";

// true when locked, false when another open holds it.
Result<bool, std::string> try_lock_open_file(int fd) {
  struct flock request {};
  request.l_type = F_WRLCK;
  request.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &request) == 0) return true;
  if (errno == EAGAIN || errno == EACCES) return false;
  return fail(IoError::from_errno(errno).display());
}

// The lock file's path and its folder, as built for one settings path: every
// settings load takes the lock, and the two depend on the settings path
// alone, so they are built again only when that path changes.
struct LockPaths {
  std::string settings;
  std::filesystem::path lock;
  std::optional<std::filesystem::path> folder;
};

std::shared_ptr<const LockPaths> lock_paths_for(const std::filesystem::path& settings_path) {
  static auto* kept = new sync::Guarded<std::shared_ptr<const LockPaths>>();  // never destroyed
  auto last = kept->lock();
  if (!*last || (*last)->settings != settings_path.native()) {
    auto lock = settings_lock_path(settings_path);
    auto folder = lock.has_parent_path() ? std::optional(lock.parent_path()) : std::nullopt;
    *last = std::make_shared<const LockPaths>(LockPaths{settings_path.native(), std::move(lock), std::move(folder)});
  }
  return *last;
}

}  // namespace

PoisonMutex<int>& settings_mutex() {
  static PoisonMutex<int> mutex(0);
  return mutex;
}

std::filesystem::path settings_lock_path(const std::filesystem::path& settings_path) {
  std::filesystem::path lock = settings_path;
  lock.replace_extension("lock");
  return lock;
}

Result<SettingsFileLock, std::string> lock_settings_file(const std::filesystem::path& settings_path,
                                                         SettingsLockWait wait) {
  const std::shared_ptr<const LockPaths> paths = lock_paths_for(settings_path);
  const std::filesystem::path& lock_path = paths->lock;
  if (paths->folder) {
    if (auto created = fs::create_private_dirs(*paths->folder); !created.has_value()) {
      return fail(created.error().io.display());
    }
  }
  // A plain open, as the user's own folder may hold the lock file behind a
  // link; a folder standing there cannot be opened for writing and fails with
  // the system's text.
  fs::UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return fail(IoError::from_errno(errno).display());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(IoError::from_errno(errno).display());
  if (!S_ISREG(info.st_mode)) return fail(std::string("settings lock is not a regular file"));

  const auto started = std::chrono::steady_clock::now();
  bool warned = false;
  while (true) {
    QZ_TRY(bool locked, try_lock_open_file(fd.get()));
    if (locked) return SettingsFileLock(std::move(fd));
    const auto waited = std::chrono::steady_clock::now() - started;
    if (!warned && waited >= wait.warn_after) {
      warned = true;
      QZ_LOG_WARN(kSettingsLockLogTarget, "[settings] still waiting for {} after {} ms", lock_path.string(),
                  std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
    }
    std::this_thread::sleep_for(wait.retry_every);
  }
}

}  // namespace qz::settings
