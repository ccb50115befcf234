/*
 * Locates the installed resource folder from the override or the running executable's position,
 * without checking that the folder exists.
 */
#include "platform/dirs/resource_dir.hpp"

#include <cstdlib>
#include <system_error>

#include "core/io_error.hpp"

namespace qz::platform {

Result<std::filesystem::path, std::string> resource_dir() {
  if (const char* override_dir = std::getenv(kResourceDirOverrideEnv);
      override_dir != nullptr && *override_dir != '\0') {
    return std::filesystem::path(override_dir);
  }
  // <prefix>/bin/quillarbor -> <prefix>/share/quillarbor.
  std::error_code error;
  // The link names the running binary itself, so neither argv[0] nor the working directory affects
  // the result.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(IoError::from_errno(error.value()).display());
  return self.parent_path().parent_path() / "share" / "quillarbor";
}

}  // namespace qz::platform
