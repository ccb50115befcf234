#pragma once
// What tells one version of a file from another without reading it: its
// device, inode, size and modification and change times to the nanosecond.
// A replacing rename gives the name a new inode; a write in place moves the
// modification and change times; a change of mode, owner or links moves the
// change time. Two stamps of one name that are equal mean the file is, as
// far as the kernel shows, the one it was, except for a rewrite within one
// tick of the file system's coarse clock: callers that remember content by
// its stamp decide themselves how long a file must have been still.
//
// stamp_entry and stamp_target block on one stat call; all is callable from
// any thread.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qz::fs {

// A file time as the kernel keeps it: seconds since the epoch and the
// nanoseconds within that second.
struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;

  [[nodiscard]] static FileTime of(const struct timespec& time);
  [[nodiscard]] struct timespec as_timespec() const;
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  FileTime modified{};
  FileTime changed{};

  [[nodiscard]] static FileStamp of(const struct stat& info);
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the entry at `path` itself (lstat: a symbolic link is stamped
// as the link); nothing when it cannot be stat'ed (missing included).
[[nodiscard]] std::optional<FileStamp> stamp_entry(const std::filesystem::path& path);

// The stamp of the file `path` leads to (stat: links followed); nothing when
// it cannot be stat'ed (missing or a dangling link included).
[[nodiscard]] std::optional<FileStamp> stamp_target(const std::filesystem::path& path);

// Every field as text, "<device> <inode> <size> <s>.<ns> <s>.<ns>", for keys
// that are built as strings (joined with content or digested).
[[nodiscard]] std::string stamp_text(const FileStamp& stamp);

}  // namespace qz::fs
