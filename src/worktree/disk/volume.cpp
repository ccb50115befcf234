/*
 * Answers volume questions about paths that may not exist yet by reducing each one to its nearest
 * existing ancestor and asking the kernel about that. Free space comes from statvfs and the
 * identity from the device number of stat. The mount path takes that device number and the
 * canonical ancestor into a text scan of /proc/self/mountinfo.
 */
#include "worktree/disk/volume.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <system_error>

#include <fmt/core.h>

#include "core/io_error.hpp"
#include "platform/fs/read_file.hpp"

namespace qz::worktree {
namespace volume_detail {

// Turns a backslash and three octal digits into one byte: \040 gives 0*64 + 4*8 + 0 = 32, a space.
// An incomplete escape is copied as it stands.
std::string decode_mount_field(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // The first digit stops at 3 so that the value fits a byte: \377 gives 3*64 + 7*8 + 7 = 255.
    const bool octal = field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
                       field[i + 3] >= '0' && field[i + 3] <= '7';
    if (octal) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// Compares whole components: /mnt/a contains /mnt/a/x but not /mnt/ab. The root needs its own case
// because in /home the byte after the prefix is h, not a slash.
bool mount_contains(std::string_view mount, std::string_view path) {
  if (mount == "/") return path.starts_with('/');
  return path.starts_with(mount) && (path.size() == mount.size() || path[mount.size()] == '/');
}

}  // namespace volume_detail

Result<std::filesystem::path, std::string> nearest_existing_ancestor(const std::filesystem::path& path) {
  auto candidate = path;
  while (!candidate.empty()) {
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0) {
      std::error_code error;
      // The ancestor can still vanish after the stat; that is a failure here, not a reason to
      // climb further.
      auto canonical = std::filesystem::canonical(candidate, error);
      if (error) {
        return fail(fmt::format("Could not resolve disk-space destination {}: {}", candidate.string(),
                                IoError::from_errno(error.value()).display()));
      }
      return canonical;
    }
    auto parent = candidate.parent_path();
    // The parent of / is / itself, so the climb would not end without this. A relative path such
    // as a/b ends at the empty path instead.
    if (parent == candidate) break;
    candidate = std::move(parent);
  }
  return fail(fmt::format("Disk-space destination has no accessible filesystem ancestor: {}", path.string()));
}

Result<std::uint64_t, std::string> available_disk_space(const std::filesystem::path& path) {
  QZ_TRY(const auto ancestor, nearest_existing_ancestor(path));
  struct statvfs info {};
  if (::statvfs(ancestor.c_str(), &info) != 0) {
    return fail(fmt::format("Could not inspect free space at {}: {}", ancestor.string(),
                            IoError::from_errno(errno).display()));
  }
  const auto blocks = static_cast<std::uint64_t>(info.f_bavail);
  const auto block_size = static_cast<std::uint64_t>(info.f_frsize);
  // Saturates instead of wrapping to a small number; the zero test comes first because it guards
  // the division. 1000 blocks of 4096 bytes give 4096000.
  if (block_size != 0 && blocks > UINT64_MAX / block_size) return UINT64_MAX;
  return blocks * block_size;
}

Result<std::string, std::string> filesystem_identity(const std::filesystem::path& path) {
  QZ_TRY(const auto ancestor, nearest_existing_ancestor(path));
  struct stat info {};
  if (::stat(ancestor.c_str(), &info) != 0) {
    return fail(fmt::format("Could not identify the filesystem mount for {}: {}", ancestor.string(),
                            IoError::from_errno(errno).display()));
  }
  return fmt::format("dev:{}:{}", major(info.st_dev), minor(info.st_dev));
}

Result<std::filesystem::path, std::string> filesystem_mount_path(const std::filesystem::path& path) {
  QZ_TRY(const auto ancestor, nearest_existing_ancestor(path));
  struct stat info {};
  if (::stat(ancestor.c_str(), &info) != 0) {
    return fail(fmt::format("Could not identify the filesystem mount for {}: {}", ancestor.string(),
                            IoError::from_errno(errno).display()));
  }
  auto mountinfo = fs::read_file("/proc/self/mountinfo");
  if (!mountinfo) {
    return fail(
        fmt::format("Could not identify the filesystem mount for {}: {}", ancestor.string(), mountinfo.error().display()));
  }
  auto mount = mount_point_in_mountinfo(*mountinfo, major(info.st_dev), minor(info.st_dev), ancestor.native());
  if (!mount) return fail(fmt::format("Could not identify the filesystem for {}", ancestor.string()));
  return std::filesystem::path(*mount);
}

std::optional<std::string> mount_point_in_mountinfo(std::string_view mountinfo, unsigned major, unsigned minor,
                                                    std::string_view path) {
  const std::string device = fmt::format("{}:{}", major, minor);
  std::optional<std::string> best;
  while (!mountinfo.empty()) {
    const auto end = mountinfo.find('\n');
    std::string_view line = mountinfo.substr(0, end);
    // Advanced before the checks below, so a line they reject is not read again.
    mountinfo = end == std::string_view::npos ? std::string_view() : mountinfo.substr(end + 1);
    // Fields: mount id, parent id, major:minor, root, mount point, ...
    std::string_view fields[5];
    std::size_t count = 0;
    while (count < 5 && !line.empty()) {
      const auto space = line.find(' ');
      fields[count++] = line.substr(0, space);
      line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    }
    if (count < 5 || fields[2] != device) continue;
    std::string mount = volume_detail::decode_mount_field(fields[4]);
    if (!volume_detail::mount_contains(mount, path)) continue;
    // One device can be mounted in several places: for /home/x, /home beats /. Two matches of
    // equal length are the same prefix of the path, so line order does not matter.
    if (!best || mount.size() > best->size()) best = std::move(mount);
  }
  return best;
}

}  // namespace qz::worktree
