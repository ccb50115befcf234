/*
 * Builds a FileError from a step, a path and an error number, and joins them into one line.
 */
#include "platform/fs/file_error.hpp"

#include <fmt/core.h>

namespace qz::fs {

std::string FileError::display() const { return fmt::format("{} {}: {}", step, path.string(), io.display()); }

FileError file_error_from_errno(std::string step, std::filesystem::path path, int error_number) {
  return FileError{std::move(step), std::move(path), IoError::from_errno(error_number)};
}

}  // namespace qz::fs
