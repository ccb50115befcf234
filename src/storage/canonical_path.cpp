#include "storage/canonical_path.hpp"

#include <stdlib.h>  // realpath

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "core/utf8.hpp"

namespace qz::storage {

Result<std::string, IoError> canonicalize_display_path(std::string_view path) {
  // A path holding a NUL byte cannot name a file.
  if (path.find('\0') != std::string_view::npos) return fail(IoError::from_errno(EINVAL));
  std::string owned(path);
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(owned.c_str(), nullptr), &std::free);
  if (resolved == nullptr) return fail(IoError::from_errno(errno));
  return to_valid_utf8(resolved.get());
}

}  // namespace qz::storage
