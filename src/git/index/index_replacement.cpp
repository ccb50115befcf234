#include "git/index/index_replacement.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/core.h>

#include "core/io_error.hpp"
#include "core/write_all.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/creation_mask.hpp"

namespace qz::git {
namespace index_replacement_detail {

// The permission bits of the live index (a read-only index stays read-only);
// when there is none or it cannot be inspected, what git gives a new index.
mode_t live_index_mode(const std::filesystem::path& index_path) {
  struct stat info{};
  if (::lstat(index_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return fs::user_file_mode();
  return info.st_mode & 07777;
}

std::string replacement_failure(const fs::FileError& error) {
  std::string_view what = "Couldn't update the replacement Git index: {}";
  if (error.step == "cannot create") what = "Couldn't create a replacement Git index: {}";
  if (error.step == "cannot set the mode of") what = "Couldn't preserve Git index permissions: {}";
  if (error.step == "cannot rename") what = "Couldn't replace the Git index atomically: {}";
  return fmt::format(fmt::runtime(what), error.io.display());
}

}  // namespace index_replacement_detail

Result<void, std::string> replace_index_atomically(const std::filesystem::path& index_path, std::string_view bytes,
                                                   const std::optional<fs::FileTime>& modified) {
  using namespace index_replacement_detail;
  if (!index_path.has_parent_path()) return fail(std::string("The Git index path has no parent directory."));
  auto temporary = fs::create_temporary_beside(index_path, live_index_mode(index_path));
  if (!temporary.has_value()) return fail(replacement_failure(temporary.error()));
  if (auto written = write_all(temporary->fd.get(), bytes); !written.has_value()) {
    fs::discard_temporary(*temporary);
    return fail(fmt::format("Couldn't write the replacement Git index: {}", written.error().display()));
  }
  if (modified) {
    const struct timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT}, modified->as_timespec()};
    if (::futimens(temporary->fd.get(), times) != 0) {
      const IoError error = IoError::from_errno(errno);
      fs::discard_temporary(*temporary);
      return fail(fmt::format("Couldn't update the replacement Git index: {}", error.display()));
    }
  }
  // Flushes, renames over the index and flushes the folder; on failure the
  // temporary is gone and the index untouched.
  auto replaced = fs::replace_with_temporary(std::move(*temporary), index_path);
  if (!replaced.has_value()) return fail(replacement_failure(replaced.error()));
  return {};
}

}  // namespace qz::git
