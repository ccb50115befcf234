/*
 * Writes a marker file so that success means both its bytes and its name have been flushed to
 * disk. The file is created, checked, filled and flushed through one descriptor, and the parent
 * folder is flushed last. If that last step fails, the marker is overwritten through the same
 * descriptor, because its complete content would otherwise read back as valid.
 */
#include "worktree/proof/cleanup_marker_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/core.h>

#include "core/io_error.hpp"
#include "core/write_all.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::worktree {
namespace cleanup_marker_writer_detail {

// Best effort: every step's failure is ignored, the marker is already lost.
void poison_marker(int fd) {
  (void)::ftruncate(fd, 0);
  (void)::lseek(fd, 0, SEEK_SET);
  (void)write_all(fd, kUndurableMarkerContent);
  (void)::fsync(fd);
}

}  // namespace cleanup_marker_writer_detail

Result<void, std::string> write_cleanup_safety_marker(const std::filesystem::path& path, std::string_view content) {
  const auto parent = path.parent_path();
  if (parent.empty() || !path.has_filename()) {
    return fail(fmt::format("Cleanup-safety marker has no parent directory: {}", path.string()));
  }
  // O_EXCL makes an existing marker an error, so its content is not truncated or replaced.
  auto file = fs::open_no_follow(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!file) {
    return fail(fmt::format("Could not create cleanup-safety marker {}: {}", path.string(),
                            file.error().io.display()));
  }
  struct stat info {};
  if (::fstat(file->get(), &info) != 0) {
    return fail(fmt::format("Could not inspect cleanup-safety marker {}: {}", path.string(),
                            IoError::from_errno(errno).display()));
  }
  if (!S_ISREG(info.st_mode)) return fail(fmt::format("Cleanup-safety marker is not a regular file: {}", path.string()));
  if (auto written = write_all(file->get(), content); !written) {
    return fail(fmt::format("Could not durably write cleanup-safety marker {}: {}", path.string(),
                            written.error().display()));
  }
  if (::fsync(file->get()) != 0) {
    return fail(fmt::format("Could not durably write cleanup-safety marker {}: {}", path.string(),
                            IoError::from_errno(errno).display()));
  }
  // Flushing the file does not cover its directory entry; without this step a crash could lose the
  // new name.
  if (auto synced = fs::sync_directory(parent); !synced) {
    // poison_marker rewinds after truncating, since the offset still stands at the end of the
    // written content.
    cleanup_marker_writer_detail::poison_marker(file->get());
    return fail(fmt::format("Could not durably publish cleanup-safety marker {}: {}", path.string(),
                            synced.error().io.display()));
  }
  return {};
}

}  // namespace qz::worktree
