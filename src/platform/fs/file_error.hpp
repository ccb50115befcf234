#pragma once
// FileError: a failed file-system step, kept with the step and the path so
// that callers can show "<step> <path>: <system text> (os error N)".

#include <filesystem>
#include <string>

#include "core/io_error.hpp"

namespace qz::fs {

struct FileError {
  std::string step;  // "cannot create", "cannot write", ...
  std::filesystem::path path;
  IoError io;

  // The errno of the failure (0 for failures without one).
  [[nodiscard]] int os_code() const { return io.os_code(); }
  // "<step> <path>: <io display>".
  [[nodiscard]] std::string display() const;
};

// A FileError from the current errno.
[[nodiscard]] FileError file_error_from_errno(std::string step, std::filesystem::path path, int error_number);

}  // namespace qz::fs
