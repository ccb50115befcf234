#pragma once
// CappedAppendFile: an append-only file that is written through and kept
// under a size limit (the application's log file).
//
// Every record reaches the file in one write(2) before `append` returns, so
// a crash loses nothing appended before it. Once a record would take the file
// past `max_bytes`, the full file is deleted and the record starts a new one
// at the same name: only one file ever exists, and no numbered or dated copy.
// Should no new file be possible there, the file is emptied in place instead.
// Safe from any thread; the lock is held only for the write itself (and the
// change of file).

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/result.hpp"
#include "core/sync/guarded.hpp"
#include "platform/fs/file_error.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::fs {

class CappedAppendFile {
 public:
  // Opens (creating with `mode`) `path` through open_for_append: a link at
  // the final component or anything but a regular file is refused. A new
  // file started at the limit is created with `mode` as well.
  static Result<std::unique_ptr<CappedAppendFile>, FileError> open(const std::filesystem::path& path,
                                                                   std::size_t max_bytes, mode_t mode = 0600);

  // Appends `record`; fails with "cannot write" (the record is lost, the
  // file stays usable).
  Result<void, FileError> append(std::string_view record);

 private:
  struct OpenFile {
    UniqueFd fd;
    std::size_t size = 0;
  };
  CappedAppendFile(std::filesystem::path path, std::size_t max_bytes, mode_t mode, UniqueFd fd, std::size_t size);

  Result<void, FileError> start_next_file(OpenFile& file);

  std::filesystem::path path_;
  std::size_t max_bytes_;
  mode_t mode_;
  sync::Guarded<OpenFile> file_;
};

}  // namespace qz::fs
