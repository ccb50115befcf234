#include "terminal/loops/build_signature.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <array>
#include <cstring>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "utils/siphash13.hpp"

namespace qz::terminal {
namespace build_signature_detail {

constexpr std::array<std::string_view, 9> kSkippedFolders = {".git",  "node_modules", "target", "dist", "build",
                                                             ".next", "coverage",     ".venv",  "venv"};

// Only the tool folders named exactly so: a "Build" folder holds sources
// whose changes the signature must see.
bool is_skipped_folder(std::string_view name) {
  return std::ranges::find(kSkippedFolders, name) != kSkippedFolders.end();
}

struct Entry {
  std::string name;
  unsigned char type;
};

// The entries of an open folder (which it closes), sorted by name.
std::vector<Entry> read_sorted_entries(int folder_fd) {
  std::vector<Entry> entries;
  DIR* folder = ::fdopendir(folder_fd);
  if (folder == nullptr) {
    ::close(folder_fd);
    return entries;
  }
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    entries.push_back(Entry{std::string(name), entry->d_type});
  }
  ::closedir(folder);
  std::ranges::sort(entries, {}, &Entry::name);
  return entries;
}

void walk(int parent_fd, const std::string& folder_name, const std::string& prefix,
          std::vector<BuildInputFile>& files) {
  const int folder_fd = ::openat(parent_fd, folder_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder_fd < 0) return;  // unreadable: skipped
  const int stat_fd = ::dup(folder_fd);
  if (stat_fd < 0) {
    ::close(folder_fd);
    return;
  }
  const std::vector<Entry> entries = read_sorted_entries(folder_fd);
  for (const Entry& entry : entries) {
    if (files.size() >= kBuildInputFileLimit) break;
    struct stat info {};
    const bool have_info = ::fstatat(stat_fd, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    unsigned char type = entry.type;
    if (type == DT_UNKNOWN) {
      if (!have_info) continue;  // an entry that cannot be read is left out
      type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_LNK) continue;  // never followed, never counted
    if (type == DT_DIR) {
      if (is_skipped_folder(entry.name)) continue;
      walk(stat_fd, entry.name, prefix + entry.name + "/", files);
    } else {
      BuildInputFile file{.relative_path = prefix + entry.name};
      if (have_info) {
        file.size = static_cast<std::uint64_t>(info.st_size);
        if (info.st_mtim.tv_sec >= 0) {
          file.modified = std::pair<std::int64_t, std::int64_t>{info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
        }
      }
      files.push_back(std::move(file));
    }
  }
  ::close(stat_fd);
}

// seconds * 10^9 + nanos (both not negative) as a 128-bit number: its (low, high) words.
std::pair<std::uint64_t, std::uint64_t> nanoseconds_128(std::int64_t seconds, std::int64_t nanos) {
  constexpr std::uint64_t kBillion = 1'000'000'000;
  const auto whole = static_cast<std::uint64_t>(seconds);
  // whole * 10^9 in two words: the factor split to keep each product in 64 bits.
  const std::uint64_t lo_product = (whole & 0xFFFFFFFFu) * kBillion;
  const std::uint64_t hi_product = (whole >> 32) * kBillion;
  const std::uint64_t low = lo_product + (hi_product << 32);
  std::uint64_t high = (hi_product >> 32) + (low < lo_product ? 1 : 0);
  const std::uint64_t sum = low + static_cast<std::uint64_t>(nanos);
  high += sum < low ? 1 : 0;
  return {sum, high};
}

// Orders paths by their component sequences: "a/b" before "a-b".
bool component_order(const BuildInputFile& a, const BuildInputFile& b) {
  auto key = [](char c) { return c == '/' ? -1 : static_cast<int>(static_cast<unsigned char>(c)); };
  return std::lexicographical_compare(a.relative_path.begin(), a.relative_path.end(), b.relative_path.begin(),
                                      b.relative_path.end(), [&](char x, char y) { return key(x) < key(y); });
}

// A relative path as its components' bytes without separators, then a
// word folding in each component's length, so that "ab/c" and "a/bc" differ.
void write_path(utils::SipHasher13& hasher, std::string_view path) {
  std::uint64_t bits = 0;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    hasher.write(component);
    bits = std::rotr(bits + component.size(), 2);
    start = end + 1;
  }
  hasher.write_u64(bits);
}

}  // namespace build_signature_detail

void collect_build_input_files(const std::filesystem::path& root, std::vector<BuildInputFile>& files) {
  build_signature_detail::walk(AT_FDCWD, root.string(), "", files);
}

std::string compute_workspace_build_signature(const std::filesystem::path& project_path) {
  std::error_code error;
  const std::filesystem::path root = std::filesystem::canonical(project_path, error);
  if (error || !std::filesystem::is_directory(root, error) || error) return "";
  std::vector<BuildInputFile> files;
  collect_build_input_files(root, files);
  std::ranges::sort(files, build_signature_detail::component_order);

  utils::SipHasher13 hasher;
  hasher.write_u64(files.size());
  for (const BuildInputFile& file : files) {
    build_signature_detail::write_path(hasher, file.relative_path);
    if (file.size.has_value()) hasher.write_u64(*file.size);
    if (file.modified.has_value()) {
      const auto [low, high] = build_signature_detail::nanoseconds_128(file.modified->first, file.modified->second);
      hasher.write_u64(low);
      hasher.write_u64(high);
    }
  }
  return fmt::format("fs:{:016x}", hasher.finish());
}

}  // namespace qz::terminal
