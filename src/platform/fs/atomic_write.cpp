#include "platform/fs/atomic_write.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include <fmt/core.h>

#include "core/write_all.hpp"
#include "platform/fs/safe_open.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::fs {

namespace {

std::uint64_t atomic_write_random_suffix() {
  std::uint64_t value = 0;
  if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    value = static_cast<std::uint64_t>(::getpid()) << 32 ^ static_cast<std::uint64_t>(::time(nullptr));
  }
  return value;
}

}  // namespace

Result<void, FileError> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                              mode_t mode) {
  const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::filesystem::path temporary;
  UniqueFd fd;
  // A name collision is astronomically unlikely, but O_EXCL makes it safe to retry.
  for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
    temporary = folder / fmt::format(".{}.{:016x}.tmp", target.filename().string(), atomic_write_random_suffix());
    fd.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd && errno != EEXIST) break;
  }
  if (!fd) return fail(file_error_from_errno("cannot create", temporary, errno));

  auto discard = [&](const char* step, int error_number) {
    ::unlink(temporary.c_str());
    return fail(file_error_from_errno(step, temporary, error_number));
  };
  // The umask may have narrowed the mode; set it exactly.
  if (::fchmod(fd.get(), mode) != 0) return discard("cannot set the mode of", errno);
  if (auto written = write_all(fd.get(), bytes); !written.has_value()) {
    return discard("cannot write", written.error().os_code());
  }
  if (::fsync(fd.get()) != 0) return discard("cannot flush", errno);
  if (int error_number = fd.close(); error_number != 0) return discard("cannot close", error_number);
  if (::rename(temporary.c_str(), target.c_str()) != 0) return discard("cannot rename", errno);
  // The rename is on disk only once the folder is; a failure here leaves
  // the new file in place, so it is not reported.
  (void)sync_directory(folder);
  return {};
}

}  // namespace qz::fs
