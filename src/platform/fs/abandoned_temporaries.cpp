#include "platform/fs/abandoned_temporaries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include <fmt/core.h>

#include "platform/fs/unique_fd.hpp"

namespace qz::fs {
namespace {

constexpr std::size_t kHexDigits = 16;
constexpr std::string_view kSuffix = ".tmp";
// A folder entry's longest name, in bytes, on every file system the core writes to.
constexpr std::size_t kLongestEntryName = 255;
constexpr std::size_t kLongestStem = kLongestEntryName - (1 + 1 + kHexDigits + kSuffix.size());

// `target`, cut where a temporary named after it would not fit an entry;
// the cut falls before a UTF-8 continuation byte, never inside a character.
std::string_view temporary_stem(std::string_view target) {
  if (target.size() <= kLongestStem) return target;
  std::size_t end = kLongestStem;
  while (end > 0 && (static_cast<unsigned char>(target[end]) & 0xC0) == 0x80) --end;
  return target.substr(0, end);
}
// Deeper folders than this are not walked: the data folder holds none.
constexpr int kDeepestFolder = 32;

timespec wall_clock_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// Taken when the program is loaded. A file changed before is stamped
// earlier, even when the kernel stamps a finer time than its tick (a core
// started a moment after another was killed); only a file this process
// changes within its first tick may be stamped earlier too.
const timespec process_start = wall_clock_now();

bool before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The names of `dir_fd`'s entries (not "." and ".."); empty when it cannot be listed.
std::vector<std::string> entry_names(int dir_fd) {
  std::vector<std::string> names;
  // A description of its own: a duplicate would move the caller's offset.
  const int listing_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return names;
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return names;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

bool remove_if_abandoned(int dir_fd, const std::string& name) {
  struct stat info {};
  if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(info.st_mode) || !is_abandoned_temporary(info)) return false;
  return ::unlinkat(dir_fd, name.c_str(), 0) == 0;
}

void remove_below(int dir_fd, const std::filesystem::path& shown, int depth,
                  std::vector<std::filesystem::path>& removed) {
  for (const auto& name : entry_names(dir_fd)) {
    if (is_temporary_name(name)) {
      if (remove_if_abandoned(dir_fd, name)) removed.push_back(shown / name);
      continue;
    }
    if (depth >= kDeepestFolder) continue;
    UniqueFd sub(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub) remove_below(sub.get(), shown / name, depth + 1, removed);
  }
}

}  // namespace

bool is_drawn_name(std::string_view entry, const DrawnName& form) {
  if (entry.size() != form.prefix.size() + form.count + form.suffix.size()) return false;
  if (!entry.starts_with(form.prefix) || !entry.ends_with(form.suffix)) return false;
  return entry.substr(form.prefix.size(), form.count).find_first_not_of(form.alphabet) == std::string_view::npos;
}

std::string draw_name(const DrawnName& form) {
  // Six bits a draw cover an alphabet of up to 64 characters; a value past
  // its end is drawn again, so that no character is likelier than another.
  unsigned bits = 1;
  while ((std::size_t{1} << bits) < form.alphabet.size()) ++bits;
  const std::uint64_t draw_mask = (std::uint64_t{1} << bits) - 1;
  std::string name(form.prefix);
  std::uint64_t pool = 0;
  unsigned left = 0;  // draws left in `pool`
  while (name.size() < form.prefix.size() + form.count) {
    if (left == 0) {
      pool = draw_temporary_number();
      left = 64 / bits;
    }
    const auto draw = static_cast<std::size_t>(pool & draw_mask);
    pool >>= bits;
    --left;
    if (draw < form.alphabet.size()) name.push_back(form.alphabet[draw]);
  }
  name += form.suffix;
  return name;
}

std::string temporary_name_of(std::string_view target, std::uint64_t drawn) {
  return fmt::format(".{}.{:016x}{}", temporary_stem(target), drawn, kSuffix);
}

std::uint64_t draw_temporary_number() {
  std::uint64_t value = 0;
  if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    value = static_cast<std::uint64_t>(::getpid()) << 32 ^ static_cast<std::uint64_t>(::time(nullptr));
  }
  return value;
}

bool is_temporary_name_of(std::string_view entry, std::string_view target) {
  const std::string_view stem = temporary_stem(target);
  if (stem.empty() || entry.size() != 1 + stem.size() + 1 + kHexDigits + kSuffix.size()) return false;
  if (entry.front() != '.' || entry.substr(1, stem.size()) != stem) return false;
  return is_drawn_name(entry.substr(1 + stem.size()), DrawnName{".", kHexDigits, kLowercaseHexDigits, kSuffix});
}

bool is_temporary_name(std::string_view entry) {
  constexpr std::size_t kTail = 1 + kHexDigits + kSuffix.size();
  if (entry.size() < 2 + kTail) return false;
  return is_temporary_name_of(entry, entry.substr(1, entry.size() - 1 - kTail));
}

bool is_abandoned_temporary(const struct stat& info) {
  if (before(info.st_mtim, process_start)) return true;
  const timespec now = wall_clock_now();
  if (before(now, info.st_mtim)) return false;
  return now.tv_sec - info.st_mtim.tv_sec - (now.tv_nsec < info.st_mtim.tv_nsec ? 1 : 0) >=
         kAbandonedTemporaryAge.count();
}

void remove_abandoned_temporaries_of(int dir_fd, std::string_view target) {
  for (const auto& name : entry_names(dir_fd)) {
    if (is_temporary_name_of(name, target)) (void)remove_if_abandoned(dir_fd, name);
  }
}

std::vector<std::string> remove_abandoned_temporaries_of(int dir_fd, const DrawnName& form) {
  std::vector<std::string> removed;
  for (auto& name : entry_names(dir_fd)) {
    if (is_drawn_name(name, form) && remove_if_abandoned(dir_fd, name)) removed.push_back(std::move(name));
  }
  return removed;
}

bool remove_abandoned_temporary(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) return false;
  // The check and the removal go through one open folder: a folder swapped
  // in between cannot have its file removed unchecked.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return folder_fd && remove_if_abandoned(folder_fd.get(), name);
}

std::vector<std::filesystem::path> remove_abandoned_temporaries_below(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> removed;
  UniqueFd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root) remove_below(root.get(), folder, 0, removed);
  return removed;
}

}  // namespace qz::fs
