/*
 * Reads and changes files on behalf of the file commands, returning failures as text for display.
 * The changing functions first turn the given path into a canonical entry inside the open projects
 * and then work on that entry, while reading takes any path. Links are handled by two kinds of
 * test: one follows them to ask whether something usable is there, the other looks at the name
 * itself to ask whether it is taken. Checks made before a change can go stale, so creating and
 * renaming also ask the system to refuse an existing entry.
 */
#include "project_files/project_file_commands.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/io_error.hpp"
#include "core/utf8.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/copy_file.hpp"
#include "platform/fs/creation_mask.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"
#include "platform/fs/unique_fd.hpp"
#include "worktree/removal/directory_identity.hpp"

namespace qz::project_files {
namespace {

namespace stdfs = std::filesystem;

// A std::string may hold a NUL, but the system calls stop at it: "a\0b" would act on "a". Each
// public function taking a path therefore tests this before touching the disk.
bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

std::string os_error(int error_number) { return IoError::from_errno(error_number).display(); }
std::string os_error(const std::error_code& error) { return os_error(error.value()); }

// False for a dangling link, and also when stat fails for another reason, such as a folder that
// may not be searched.
bool exists_following_links(const stdfs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// True for a dangling link too, since its name is already taken.
bool exists_as_entry(const stdfs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The path as the entry it names, inside the open projects.
Result<stdfs::path, std::string> scoped_entry(const OpenProjectScope& scope, const std::string& path) {
  std::optional<stdfs::path> entry = entry_path(path);
  if (!entry.has_value()) return fail("Path is outside the open projects: " + path);
  QZ_TRY_VOID(check_inside_open_projects(scope, *entry, path));
  return std::move(*entry);
}

// What a write lands in: an existing link's target (which must be inside
// the projects too), else the entry itself.
Result<stdfs::path, std::string> write_target(const OpenProjectScope& scope, const std::string& file_path) {
  QZ_TRY(stdfs::path entry, scoped_entry(scope, file_path));
  // A new file has nothing to resolve, and a dangling link counts as new here. Only an existing
  // target is resolved and checked a second time, because a link inside a project may lead outside
  // it.
  if (!exists_following_links(entry)) return entry;
  std::error_code error;
  stdfs::path resolved = stdfs::canonical(entry, error);
  if (error) return fail("Cannot resolve path: " + os_error(error));
  QZ_TRY_VOID(check_inside_open_projects(scope, resolved, file_path));
  return resolved;
}

Result<void, std::string> create_parent_folders(const stdfs::path& path) {
  const stdfs::path parent = path.parent_path();
  if (parent.empty()) return {};
  std::error_code error;
  stdfs::create_directories(parent, error);
  if (error) return fail(os_error(error));
  return {};
}

}  // namespace

bool path_exists(const std::string& path) { return !has_nul(path) && exists_following_links(path); }

Result<std::string, std::string> read_file_content(const std::string& file_path) {
  if (has_nul(file_path) || !exists_following_links(file_path)) return fail("File not found: " + file_path);
  // Non-blocking, so that a FIFO put where a file was is refused, not waited on.
  fs::UniqueFd fd(::open(file_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fail(os_error(errno));
  // The checks use the open descriptor rather than the path, so they describe the very file that
  // is read even if the name is replaced meanwhile.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(os_error(errno));
  if (!S_ISREG(info.st_mode)) return fail("Not a file: " + file_path);
  if (static_cast<std::uintmax_t>(info.st_size) > kLargestReadableFile) {
    return fail(fmt::format("File too large: {} bytes (max {} bytes)", info.st_size, kLargestReadableFile));
  }
  // The file may grow after its size was taken, so the limit is passed to the reading as well.
  auto text = fs::read_all(fd.get(), kLargestReadableFile);
  if (!text.has_value()) return fail(text.error().display());
  // The text is refused whole when it is not UTF-8; nothing is replaced or cut.
  if (!is_valid_utf8(*text)) return fail(std::string("stream did not contain valid UTF-8"));
  return std::move(*text);
}

Result<void, std::string> write_file_content(const OpenProjectScope& scope, const std::string& file_path,
                                             const std::string& content, const fs::TemporaryNotes* notes) {
  if (has_nul(file_path)) return fail(std::string("Invalid file path"));
  QZ_TRY(stdfs::path target, write_target(scope, file_path));
  // A new file gets what the user's editor would give it; a replaced one
  // keeps its own mode.
  mode_t mode = fs::user_file_mode();
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0) {
    // A folder is refused as the system refuses to write into one; anything
    // else that is not a plain file (a FIFO, a device) is never opened.
    if (S_ISDIR(info.st_mode)) return fail(os_error(EISDIR));
    if (!S_ISREG(info.st_mode)) return fail("Not a file: " + file_path);
    // The mask drops the file type and keeps the permission and special bits: 0100644 becomes
    // 0644.
    mode = info.st_mode & 07777;
  } else {
    // Parents are created only when the target is missing, and after the scope check, so a refused
    // path leaves no folders behind.
    QZ_TRY_VOID(create_parent_folders(target));
  }
  auto written = fs::write_file_atomically(target, content, mode, fs::Persistence::kDurable,
                                           "project_file_write.temporary_filled", notes);
  if (!written.has_value()) return fail(written.error().io.display());
  return {};
}

Result<void, std::string> create_file(const OpenProjectScope& scope, const std::string& file_path) {
  if (has_nul(file_path)) return fail(std::string("Invalid file path"));
  QZ_TRY(stdfs::path entry, scoped_entry(scope, file_path));
  if (exists_as_entry(entry)) return fail("File already exists: " + file_path);
  QZ_TRY_VOID(create_parent_folders(entry));
  // O_EXCL makes the creation fail if the name was taken after the check above, so an existing
  // file is never truncated or reused. The process's creation mask reduces 0666.
  auto created = fs::open_no_follow(entry, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (!created.has_value()) return fail(created.error().io.display());
  return {};
}

Result<void, std::string> create_directory(const OpenProjectScope& scope, const std::string& dir_path) {
  if (has_nul(dir_path)) return fail(std::string("Invalid directory path"));
  QZ_TRY(stdfs::path entry, scoped_entry(scope, dir_path));
  // A dangling link names nothing, so the creation itself refuses it.
  if (exists_following_links(entry)) return fail("Already exists: " + dir_path);
  std::error_code error;
  // Missing parents are created too. A folder that appeared since the check is not an error here,
  // so the call then succeeds.
  stdfs::create_directories(entry, error);
  if (error) return fail(os_error(error));
  return {};
}

// Puts the suffix before the last extension: "notes.txt" gives "notes copy.txt" for 1 and "notes
// copy 2.txt" for 2, while "a.tar.gz" gives "a.tar copy.gz".
std::string copy_candidate_name(const stdfs::path& name, int n) {
  const std::string suffix = n == 1 ? std::string(" copy") : fmt::format(" copy {}", n);
  const std::string file = name.filename().string();
  const std::size_t dot = file.rfind('.');
  // A leading dot alone (".env") is part of the name, not an extension.
  if (dot == std::string::npos || dot == 0) return file + suffix;
  return file.substr(0, dot) + suffix + file.substr(dot);
}

Result<std::string, std::string> duplicate_file(const OpenProjectScope& scope, const std::string& file_path,
                                                const fs::TemporaryNotes* notes) {
  if (has_nul(file_path) || !exists_following_links(file_path)) return fail("File does not exist: " + file_path);
  std::error_code error;
  // This follows links, so a link to a regular file may be duplicated; the copy is placed beside
  // the link, not beside its target.
  if (!stdfs::is_regular_file(file_path, error)) return fail(std::string("Can only duplicate files, not directories"));
  QZ_TRY(stdfs::path entry, scoped_entry(scope, file_path));
  const stdfs::path parent = entry.parent_path();
  for (int n = 1; n <= kMostFileCopies; ++n) {
    const stdfs::path candidate = parent / copy_candidate_name(entry.filename(), n);
    // A dangling link also occupies its name, so that number is passed over.
    if (exists_as_entry(candidate)) continue;
    struct stat info {};
    const mode_t mode = ::stat(entry.c_str(), &info) == 0 ? (info.st_mode & 07777) : fs::user_file_mode();
    auto copied = fs::copy_file_atomically(entry, candidate, mode, notes);
    // Only a taken name moves on to the next number. A failed copy ends the search, since a full
    // disk, say, would fail for the others as well.
    if (!copied.has_value()) return fail(copied.error().io.display());
    return candidate.string();
  }
  return fail(std::string("Too many copies exist"));
}

Result<void, std::string> delete_file(const OpenProjectScope& scope, const std::string& file_path) {
  if (has_nul(file_path)) return fail(std::string("Invalid file path"));
  QZ_TRY(stdfs::path entry, scoped_entry(scope, file_path));
  struct stat info {};
  // A dangling link names nothing and is not there to delete.
  if (!exists_following_links(entry) || ::lstat(entry.c_str(), &info) != 0) {
    return fail("Path does not exist: " + file_path);
  }
  // The type comes from lstat, so a link to a folder is unlinked like a file and the folder's
  // contents stay.
  if (!S_ISDIR(info.st_mode)) {
    if (::unlink(entry.c_str()) != 0) return fail(os_error(errno));
    return {};
  }
  // The folder's identity is recorded before the removal starts and handed to it along with the
  // path.
  QZ_TRY(worktree::CleanupRootIdentity identity, worktree::cleanup_root_identity(entry));
  return worktree::remove_tree_with_identity(entry, identity);
}

Result<void, std::string> rename_file(const OpenProjectScope& scope, const std::string& old_path,
                                      const std::string& new_path) {
  if (has_nul(old_path) || has_nul(new_path)) return fail(std::string("Invalid file path"));
  QZ_TRY(stdfs::path source, scoped_entry(scope, old_path));
  if (!exists_following_links(source)) return fail("Source does not exist: " + old_path);
  const stdfs::path requested(new_path);
  const stdfs::path requested_parent = requested.parent_path();
  // These tests use the destination as it was given and run before its scope check, so a taken
  // name or a missing folder is reported first. Unlike file creation, a rename creates no parent
  // folders.
  if (exists_as_entry(requested)) return fail("Destination already exists: " + new_path);
  if (requested_parent.empty()) return fail(std::string("Invalid destination path: no parent directory"));
  if (!exists_following_links(requested_parent)) {
    return fail("Destination directory does not exist: " + requested_parent.string());
  }
  // Source and destination are both scoped, so a rename can move an entry between open projects
  // but not out of them.
  QZ_TRY(stdfs::path destination, scoped_entry(scope, new_path));
  // Never over an entry that appeared since the check.
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) {
    // A name taken in the meantime gives the same message as the earlier check, so callers see one
    // text for both cases.
    if (errno == EEXIST) return fail("Destination already exists: " + new_path);
    return fail(os_error(errno));
  }
  return {};
}

}  // namespace qz::project_files
