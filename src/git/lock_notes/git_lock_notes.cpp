#include "git/lock_notes/git_lock_notes.hpp"

#include <sys/stat.h>

#include <ctime>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/ids/ids.hpp"
#include "platform/dirs/app_paths.hpp"
#include "platform/fs/abandoned_temporaries.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"
#include "platform/process/open_file_holders.hpp"

namespace qz::git {
namespace git_lock_notes_detail {

constexpr std::string_view kFolder = "git-locks";
// A note is the lock's path, a NUL (no path holds one), then the lock's
// bytes; what the core writes into a lock is one short record.
constexpr std::size_t kLongestNote = 64 * 1024;

struct NotedLock {
  std::filesystem::path lock;
  std::string content;
};

std::optional<NotedLock> read_note(const std::filesystem::path& note) {
  auto text = fs::read_file(note, {.no_follow = true, .max_bytes = kLongestNote});
  if (!text.has_value()) return std::nullopt;
  const auto split = text->find('\0');
  if (split == std::string::npos || split == 0) return std::nullopt;
  std::filesystem::path lock(text->substr(0, split));
  if (!lock.is_absolute()) return std::nullopt;
  return NotedLock{std::move(lock), text->substr(split + 1)};
}

bool changed_before(const struct stat& info, const timespec& moment) {
  return info.st_mtim.tv_sec < moment.tv_sec ||
         (info.st_mtim.tv_sec == moment.tv_sec && info.st_mtim.tv_nsec < moment.tv_nsec);
}

// Whether the file at `lock` is still the one the core left: a regular file,
// empty (a kill came before its bytes) or with exactly the noted bytes, last
// changed before `start`.
bool still_as_noted(const NotedLock& noted, const timespec& start) {
  struct stat info {};
  if (::lstat(noted.lock.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !changed_before(info, start)) return false;
  if (info.st_size == 0) return true;
  if (static_cast<std::size_t>(info.st_size) != noted.content.size()) return false;
  auto bytes = fs::read_file(noted.lock, {.no_follow = true, .max_bytes = noted.content.size()});
  return bytes.has_value() && *bytes == noted.content;
}

// Settles one note; whether the note is done with.
bool release_one(const NotedLock& noted, const timespec& start, std::FILE* err) {
  struct stat info {};
  if (::lstat(noted.lock.c_str(), &info) != 0) return true;  // released before the kill, or by the user
  if (!still_as_noted(noted, start)) {
    fmt::print(err, "[startup] Left {} alone: it is no longer the lock an interrupted change left\n",
               noted.lock.string());
    return true;
  }
  auto removed = process::remove_file_unless_held_open(noted.lock);
  if (!removed.has_value()) {
    fmt::print(err, "[startup] Kept {} for now: {}\n", noted.lock.string(), removed.error().error.display());
    return false;
  }
  switch (removed->removal) {
    case process::UnheldRemoval::kRemoved:
      fmt::print(err, "[startup] Removed Git's lock left by an interrupted change: {}\n", noted.lock.string());
      return true;
    case process::UnheldRemoval::kAlreadyGone:
      return true;
    case process::UnheldRemoval::kHeldOpen:
      fmt::print(err, "[startup] Kept {} for now: process {} has it open\n", noted.lock.string(),
                 fmt::join(removed->holders, ", "));
      return false;
  }
  return false;
}

}  // namespace git_lock_notes_detail

Result<std::optional<std::filesystem::path>, std::string> note_git_lock(const std::filesystem::path& lock,
                                                                        std::string_view content) {
  using namespace git_lock_notes_detail;
  const auto data = platform::resolve_app_paths().data;
  if (!data) return std::optional<std::filesystem::path>();
  const std::filesystem::path folder = *data / kFolder;
  if (auto created = fs::create_private_dirs(folder); !created.has_value()) {
    return fail(fmt::format("Couldn't note {}: {}", lock.string(), created.error().display()));
  }
  std::string text = lock.native();
  text.push_back('\0');
  text.append(content);
  // Durable before the lock exists: a power cut must not keep the lock and
  // lose its note.
  std::filesystem::path note = folder / ids::new_uuid_v4();
  if (auto written = fs::write_file_atomically(note, text); !written.has_value()) {
    return fail(fmt::format("Couldn't note {}: {}", lock.string(), written.error().display()));
  }
  return std::optional<std::filesystem::path>(std::move(note));
}

void clear_git_lock_note(const std::optional<std::filesystem::path>& note) {
  if (!note) return;
  std::error_code ignored;
  std::filesystem::remove(*note, ignored);
}

void release_interrupted_git_locks(const std::filesystem::path& data_dir, std::FILE* err) {
  using namespace git_lock_notes_detail;
  // A lock changed from here on is not one the killed core left.
  timespec start{};
  ::clock_gettime(CLOCK_REALTIME, &start);
  std::vector<std::filesystem::path> notes;
  std::error_code error;
  std::filesystem::directory_iterator it(data_dir / kFolder, error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    // A note's own temporary goes with the data folder's sweep.
    if (!fs::is_temporary_name(it->path().filename().string())) notes.push_back(it->path());
  }
  for (const auto& note : notes) {
    const auto noted = read_note(note);
    if (!noted || release_one(*noted, start, err)) clear_git_lock_note(note);
  }
  std::fflush(err);
}

}  // namespace qz::git
