/*
 * Turns stat results into plain values that compare with ==, and into text for string keys. Both
 * stat functions build their result through FileStamp::of and differ only in whether a link at the
 * end of the path is followed.
 */
#include "platform/fs/file_stamp.hpp"

#include <fmt/format.h>

namespace qz::fs {

FileTime FileTime::of(const struct timespec& time) {
  return FileTime{.seconds = static_cast<std::int64_t>(time.tv_sec), .nanoseconds = time.tv_nsec};
}

struct timespec FileTime::as_timespec() const {
  struct timespec time {};
  time.tv_sec = static_cast<time_t>(seconds);
  time.tv_nsec = static_cast<long>(nanoseconds);
  return time;
}

FileStamp FileStamp::of(const struct stat& info) {
  return FileStamp{.device = info.st_dev,
                   .inode = info.st_ino,
                   .size = info.st_size,
                   .modified = FileTime::of(info.st_mtim),
                   .changed = FileTime::of(info.st_ctim)};
}

std::optional<FileStamp> stamp_entry(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return FileStamp::of(info);
}

std::optional<FileStamp> stamp_target(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileStamp::of(info);
}

// The nanoseconds are not padded: 5 s and 70 ns reads "5.70", so the text serves to tell stamps
// apart, not to order them or to be read as a decimal.
std::string stamp_text(const FileStamp& stamp) {
  return fmt::format("{} {} {} {}.{} {}.{}", stamp.device, stamp.inode, stamp.size, stamp.modified.seconds,
                     stamp.modified.nanoseconds, stamp.changed.seconds, stamp.changed.nanoseconds);
}

}  // namespace qz::fs
