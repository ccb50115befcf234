#pragma once
// Reading a whole file.

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>

#include "core/result.hpp"
#include "platform/fs/file_error.hpp"

namespace qz::fs {

struct ReadOptions {
  // Refuse a symbolic link at the final component (ELOOP).
  bool no_follow = false;
  // Fail with EFBIG ("cannot read") past this many bytes.
  std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
};

// The whole content of `path`. A missing file fails with ENOENT (step
// "cannot open"); callers that treat it as empty check os_code().
Result<std::string, FileError> read_file(const std::filesystem::path& path, ReadOptions options = {});

// Reads everything from an open descriptor up to `max_bytes` (EFBIG past it).
Result<std::string, IoError> read_all(int fd, std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

}  // namespace qz::fs
