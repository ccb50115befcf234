#include "platform/fs/creation_mask.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

#include "platform/fs/read_file.hpp"

namespace qz::fs {

mode_t creation_mask() {
  if (auto status = read_file("/proc/self/status"); status.has_value()) {
    const std::string_view text(*status);
    constexpr std::string_view kField = "\nUmask:";
    if (const auto at = text.find(kField); at != std::string_view::npos) {
      std::string_view value = text.substr(at + kField.size());
      value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
      unsigned mask = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), mask, 8);
      if (error == std::errc() && end != value.data()) return static_cast<mode_t>(mask & 0777);
    }
  }
  // Where the kernel does not show it (reading it through umask(2) would
  // change it for every thread meanwhile), new files are the owner's alone:
  // never more open than the user may want.
  return 077;
}

mode_t user_file_mode() { return 0666 & ~creation_mask(); }

mode_t replaced_file_mode(const std::filesystem::path& path) { return replaced_file_mode_at(AT_FDCWD, path.native()); }

mode_t replaced_file_mode_at(int dir_fd, const std::string& name) {
  struct stat info {};
  if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
    return info.st_mode & 07777;
  }
  return user_file_mode();
}

mode_t copied_file_mode(const std::filesystem::path& source) {
  struct stat info {};
  if (::stat(source.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return info.st_mode & 0777 & ~creation_mask();
  return user_file_mode();
}

}  // namespace qz::fs
