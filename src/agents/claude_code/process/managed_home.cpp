#include "agents/claude_code/process/managed_home.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "core/io_error.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "core/write_all.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::agents::claude_code {

namespace managed_home_detail {

constexpr std::string_view kManagedHomeLogTarget = "quillarbor_lib::agents::claude_code::managed_home";

std::string errno_text(int error) { return IoError::from_errno(error).display(); }

// Empties the open folder `dir_fd` (which it closes) entry by entry,
// descending into folders, never following a link.
bool empty_folder_at(int dir_fd, std::string& failure) {
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    failure = errno_text(errno);
    ::close(dir_fd);
    return false;
  }
  std::vector<std::string> names;
  while (auto* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  bool ok = true;
  const int fd = ::dirfd(dir);
  for (const auto& name : names) {
    struct stat info {};
    if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0 || !empty_folder_at(child, failure)) {
        if (child < 0) failure = errno_text(errno);
        ok = false;
        continue;
      }
      if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) {
        failure = errno_text(errno);
        ok = false;
      }
    } else if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      failure = errno_text(errno);
      ok = false;
    }
  }
  ::closedir(dir);
  return ok;
}

std::optional<std::filesystem::path> absolute_env_dir(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::int64_t seconds_of(const struct timespec& time) { return static_cast<std::int64_t>(time.tv_sec); }

// The newest modification of the folder and its direct entries, in Unix
// seconds; nothing when the folder itself cannot be read.
std::optional<std::int64_t> newest_modification(int root_fd, const std::string& name) {
  const int fd = ::openat(root_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat own {};
  if (::fstat(fd, &own) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  std::int64_t newest = seconds_of(own.st_mtim);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return newest;
  }
  while (auto* entry = ::readdir(dir)) {
    std::string_view entry_name(entry->d_name);
    if (entry_name == "." || entry_name == "..") continue;
    struct stat info {};
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      newest = std::max(newest, seconds_of(info.st_mtim));
    }
  }
  ::closedir(dir);
  return newest;
}

}  // namespace managed_home_detail

std::filesystem::path managed_home_root() {
  using namespace managed_home_detail;
  if (auto runtime = absolute_env_dir("XDG_RUNTIME_DIR")) return *runtime;
  return absolute_env_dir("TMPDIR").value_or(std::filesystem::path("/tmp"));
}

Result<void, std::string> remove_tree_no_follow(const std::filesystem::path& path) {
  using namespace managed_home_detail;
  const auto parent = path.parent_path();
  const auto name = path.filename().string();
  fs::UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent_fd) return fail(errno_text(errno));
  struct stat info {};
  if (::fstatat(parent_fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return fail(errno_text(errno));
  }
  if (!S_ISDIR(info.st_mode)) {
    if (::unlinkat(parent_fd.get(), name.c_str(), 0) != 0) return fail(errno_text(errno));
    return {};
  }
  const int fd = ::openat(parent_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  std::string failure;
  if (!empty_folder_at(fd, failure)) return fail(failure);
  if (::unlinkat(parent_fd.get(), name.c_str(), AT_REMOVEDIR) != 0) return fail(errno_text(errno));
  return {};
}

ManagedHome::~ManagedHome() {
  if (path_.empty()) return;
  if (auto removed = remove_tree_no_follow(path_); !removed) {
    QZ_LOG_WARN(managed_home_detail::kManagedHomeLogTarget, "[managed-home] could not remove managed Claude home {}: {}",
                path_.string(), removed.error());
  }
}

Result<void, std::string> copy_auth_key(const std::filesystem::path& source, const std::filesystem::path& destination,
                                        std::string_view key) {
  struct stat info {};
  if (::stat(source.c_str(), &info) != 0) return {};
  if (!S_ISREG(info.st_mode)) {
    return fail(fmt::format("Managed Claude authentication source {} is not a regular file", source.string()));
  }
  auto text = fs::read_file(source);
  if (!text) {
    return fail(fmt::format("Could not read managed Claude authentication source {}: {}", source.string(),
                            text.error().display()));
  }
  if (!is_valid_utf8(*text)) {
    return fail(fmt::format("Could not read managed Claude authentication source {}: stream did not contain valid UTF-8",
                            source.string()));
  }
  auto parsed = json::parse(*text);
  if (!parsed) {
    return fail(fmt::format("Managed Claude authentication source {} is malformed: {}", source.string(),
                            parsed.error().display()));
  }
  const auto* member = parsed->find(key);
  if (member == nullptr || member->is_null()) return {};
  std::string copy;
  json::Writer writer(copy);
  writer.begin_object();
  writer.key(key);
  writer.value(*member);
  writer.end_object();

  auto file = fs::open_no_follow(destination, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!file) {
    return fail(fmt::format("Could not write isolated managed Claude authentication {}: {}", destination.string(),
                            file.error().display()));
  }
  if (auto written = write_all(file->get(), copy); !written) {
    return fail(fmt::format("Could not write isolated managed Claude authentication {}: {}", destination.string(),
                            written.error().display()));
  }
  return {};
}

Result<ManagedHome, std::string> prepare_managed_claude_home(const std::filesystem::path& user_home,
                                                             const std::filesystem::path& root) {
  std::string pattern = (root / (std::string(kManagedHomePrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return fail(fmt::format("Could not create isolated managed Claude home: {}",
                            managed_home_detail::errno_text(errno)));
  }
  ManagedHome home{std::filesystem::path(pattern)};
  const auto claude_dir = home.path() / ".claude";
  if (::mkdir(claude_dir.c_str(), 0700) != 0) {
    return fail(fmt::format("Could not create isolated managed Claude credential directory: {}",
                            managed_home_detail::errno_text(errno)));
  }
  QZ_TRY_VOID(copy_auth_key(user_home / ".claude" / ".credentials.json", claude_dir / ".credentials.json",
                          "claudeAiOauth"));
  QZ_TRY_VOID(copy_auth_key(user_home / ".claude.json", home.path() / ".claude.json", "oauthAccount"));
  return home;
}

Result<ManagedHome, std::string> prepare_managed_claude_home(const std::filesystem::path& user_home) {
  return prepare_managed_claude_home(user_home, managed_home_root());
}

std::size_t sweep_stranded_managed_homes(const std::filesystem::path& root,
                                         std::chrono::system_clock::time_point now) {
  using namespace managed_home_detail;
  const std::int64_t now_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) return 0;
  DIR* dir = ::fdopendir(root_fd);
  if (dir == nullptr) {
    ::close(root_fd);
    return 0;
  }
  std::vector<std::string> candidates;
  while (auto* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name.size() > kManagedHomePrefix.size() - 1 && name.starts_with(kManagedHomePrefix)) {
      candidates.emplace_back(name);
    }
  }
  std::size_t removed = 0;
  for (const auto& name : candidates) {
    struct stat info {};
    if (::fstatat(::dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) continue;
    auto newest = newest_modification(::dirfd(dir), name);
    if (!newest || now_seconds < *newest || now_seconds - *newest <= kStrandedHomeMaxAgeSeconds) continue;
    const auto path = root / name;
    if (auto gone = remove_tree_no_follow(path); gone) {
      ++removed;
      QZ_LOG_INFO(kManagedHomeLogTarget, "[managed-home] removed stranded managed Claude home {}", path.string());
    } else {
      QZ_LOG_WARN(kManagedHomeLogTarget, "[managed-home] could not remove stranded managed Claude home {}: {}",
                  path.string(), gone.error());
    }
  }
  ::closedir(dir);
  return removed;
}

std::size_t sweep_stranded_managed_homes() {
  return sweep_stranded_managed_homes(managed_home_root(), std::chrono::system_clock::now());
}

}  // namespace qz::agents::claude_code
