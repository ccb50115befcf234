/*
 * Opens files and creates folders while controlling which symbolic links may be followed. The
 * opens differ in what they refuse: a link at the last name, a link at each name below a folder,
 * or only a path that leaves the folder. The folder functions share one creation loop and differ
 * in the mode and in the checks made afterwards. Some errno values in the failures are chosen here
 * rather than set by a system call.
 */
#include "platform/fs/safe_open.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace qz::fs {

Result<UniqueFd, FileError> open_no_follow(const std::filesystem::path& path, int flags, mode_t mode) {
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(file_error_from_errno("cannot open", path, errno));
  return UniqueFd(fd);
}

Result<UniqueFd, FileError> open_beneath(int dir_fd, const std::filesystem::path& relative, int flags, mode_t mode) {
  UniqueFd current;
  int parent = dir_fd;
  std::filesystem::path walked;
  auto component = relative.begin();
  auto last = relative.end();
  // Skip a trailing empty component ("a/b/").
  std::vector<std::filesystem::path> parts;
  for (; component != last; ++component) {
    if (component->empty() || *component == ".") continue;
    parts.push_back(*component);
  }
  // An absolute path is refused because its first part is "/", and openat ignores the folder
  // descriptor for an absolute name. An empty path or "." leaves no parts to open.
  if (parts.empty() || relative.is_absolute()) {
    return fail(file_error_from_errno("cannot open", relative, EINVAL));
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    walked /= parts[i];
    if (parts[i] == "..") return fail(file_error_from_errno("cannot open", walked, EPERM));
    const bool is_last = i + 1 == parts.size();
    int fd = is_last ? ::openat(parent, parts[i].c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode)
                     : ::openat(parent, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(file_error_from_errno("cannot open", walked, errno));
    // The child is open by now, so its parent can be closed here. dir_fd itself is never put in
    // current and stays the caller's to close.
    current.reset(fd);
    parent = current.get();
  }
  return current;
}

Result<UniqueFd, FileError> open_resolved_beneath(int dir_fd, const std::filesystem::path& relative, int flags) {
  // Zeroed because openat2 fails with EINVAL on a nonzero mode when the flags create nothing.
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH;
  const long fd = ::syscall(SYS_openat2, dir_fd, relative.c_str(), &how, sizeof how);
  if (fd < 0) return fail(file_error_from_errno("cannot open", relative, errno));
  return UniqueFd(static_cast<int>(fd));
}

Result<UniqueFd, FileError> open_resolved_within(int dir_fd, const std::filesystem::path& dir,
                                                 const std::filesystem::path& relative, int flags) {
  auto file = open_resolved_beneath(dir_fd, relative, flags);
  if (file.has_value() || file.error().os_code() != EXDEV) return file;
  std::error_code missing;
  const std::filesystem::path target = std::filesystem::canonical(dir / relative, missing);
  if (missing) return fail(file_error_from_errno("cannot open", relative, missing.value()));
  // An absolute link is never followed beneath the folder, yet it may name
  // a file inside it: where it resolves decides. The resolved path has no
  // links left, so it opens beneath the folder unless one is put in meanwhile.
  std::error_code unresolved;
  const std::filesystem::path inside = target.lexically_relative(std::filesystem::canonical(dir, unresolved));
  // With dir /p, a link leading to /p/b/c gives b/c, which is opened below; one leading to /q
  // gives ../q, and the EXDEV of the first attempt is returned.
  if (unresolved || inside.empty() || *inside.begin() == "..") return file;
  return open_resolved_beneath(dir_fd, inside, flags);
}

Result<UniqueFd, FileError> open_for_append(const std::filesystem::path& path, mode_t mode) {
  QZ_TRY(auto fd, open_no_follow(path, O_WRONLY | O_APPEND | O_CREAT, mode));
  struct stat info {};
  // Asks the open descriptor, not the path, so the file checked is the one that will be written
  // even if the name is changed meanwhile.
  if (::fstat(fd.get(), &info) != 0) return fail(file_error_from_errno("cannot open", path, errno));
  if (!S_ISREG(info.st_mode)) return fail(file_error_from_errno("cannot open", path, EINVAL));
  return fd;
}

namespace {

Result<void, FileError> create_dirs(const std::filesystem::path& dir, mode_t mode) {
  // A folder that is there already (the usual case, at every start) costs
  // one stat instead of a mkdir and a stat per component: a path that
  // resolves to a folder has every component a folder too.
  struct stat existing {};
  if (::stat(dir.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) return {};
  std::filesystem::path current;
  for (const auto& part : dir) {
    current /= part;
    if (part.empty() || part == "/" || part == "." || part == "..") continue;
    if (::mkdir(current.c_str(), mode) == 0) continue;
    // EEXIST alone decides nothing: another process may have just made the folder, or a file may
    // hold the name. The stat below follows links, so a link to a folder passes.
    if (errno != EEXIST) return fail(file_error_from_errno("cannot create folder", current, errno));
    struct stat info {};
    if (::stat(current.c_str(), &info) != 0) return fail(file_error_from_errno("cannot create folder", current, errno));
    if (!S_ISDIR(info.st_mode)) return fail(file_error_from_errno("cannot create folder", current, ENOTDIR));
  }
  return {};
}

}  // namespace

Result<void, FileError> create_private_dirs(const std::filesystem::path& dir) { return create_dirs(dir, 0700); }

Result<void, FileError> create_user_dirs(const std::filesystem::path& dir) { return create_dirs(dir, 0777); }

Result<void, FileError> ensure_private_dir(const std::filesystem::path& dir, LooseFolder loose) {
  QZ_TRY_VOID(create_private_dirs(dir));
  struct stat info {};
  // lstat sees a link itself, which the ELOOP check below then refuses; stat looks through it, so
  // with kNarrow the checks and the chmod apply to the folder it leads to.
  const int looked = loose == LooseFolder::kRefuse ? ::lstat(dir.c_str(), &info) : ::stat(dir.c_str(), &info);
  if (looked != 0) return fail(file_error_from_errno("cannot use folder", dir, errno));
  if (S_ISLNK(info.st_mode)) return fail(file_error_from_errno("cannot use folder", dir, ELOOP));
  const bool ours = info.st_uid == ::geteuid();
  // One group or other bit is enough: 0750 & 077 leaves 050, while 0700 leaves 0.
  const bool open_to_others = (info.st_mode & 077) != 0;
  if (loose == LooseFolder::kRefuse) {
    if (!ours || open_to_others) return fail(file_error_from_errno("cannot use folder", dir, EPERM));
    return {};
  }
  if (ours && open_to_others && ::chmod(dir.c_str(), 0700) != 0) {
    return fail(file_error_from_errno("cannot use folder", dir, errno));
  }
  return {};
}

Result<void, FileError> sync_directory(const std::filesystem::path& dir) {
  // A folder cannot be opened for writing; a read-only descriptor is enough for fsync.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(file_error_from_errno("cannot open", dir, errno));
  if (::fsync(fd.get()) != 0) return fail(file_error_from_errno("cannot flush", dir, errno));
  return {};
}

}  // namespace qz::fs
