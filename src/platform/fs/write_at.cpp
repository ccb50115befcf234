#include "platform/fs/write_at.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "core/write_all.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::fs {

namespace {

std::uint64_t write_at_random_suffix() {
  std::uint64_t value = 0;
  if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    value = static_cast<std::uint64_t>(::getpid()) << 32 ^ static_cast<std::uint64_t>(::time(nullptr));
  }
  return value;
}

std::string write_at_random_letters(std::size_t count) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string letters;
  letters.reserve(count);
  std::uint64_t pool = 0;
  std::size_t left = 0;  // draws of 6 bits left in `pool`
  while (letters.size() < count) {
    if (left == 0) {
      pool = write_at_random_suffix();
      left = 10;
    }
    const auto draw = static_cast<std::size_t>(pool & 0x3F);
    pool >>= 6;
    --left;
    // 62 of the 64 values map onto the alphabet; the other two are drawn again
    // so every character is equally likely.
    if (draw < kAlphabet.size()) letters.push_back(kAlphabet[draw]);
  }
  return letters;
}

}  // namespace

Result<void, FileError> write_file_atomically_at(int dir_fd, const std::string& name, std::string_view bytes,
                                                 std::optional<mode_t> mode,
                                                 const std::optional<TemporaryNaming>& naming) {
  std::string temporary;
  UniqueFd fd;
  // O_EXCL makes a retry after a name collision safe.
  const std::uint32_t draws = naming ? naming->max_draws : 8;
  for (std::uint32_t attempt = 0; attempt < draws && !fd; ++attempt) {
    temporary = naming ? naming->prefix + write_at_random_letters(naming->random_characters)
                       : fmt::format(".{}.{:016x}.tmp", name, write_at_random_suffix());
    fd.reset(::openat(dir_fd, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      mode.value_or(0666)));
    if (!fd && errno != EEXIST) break;
  }
  if (!fd && draws == 0) errno = EEXIST;
  if (!fd) return fail(file_error_from_errno("cannot create", name, errno));
  const auto give_up = [&](const char* step, int error_number) {
    ::unlinkat(dir_fd, temporary.c_str(), 0);
    return fail(file_error_from_errno(step, name, error_number));
  };
  // The umask may have narrowed the mode; set it exactly.
  if (mode && ::fchmod(fd.get(), *mode) != 0) return give_up("cannot set the mode of", errno);
  if (auto written = write_all(fd.get(), bytes); !written.has_value()) {
    return give_up("cannot write", written.error().os_code());
  }
  if (::fsync(fd.get()) != 0) return give_up("cannot flush", errno);
  if (int error_number = fd.close(); error_number != 0) return give_up("cannot close", error_number);
  if (::renameat(dir_fd, temporary.c_str(), dir_fd, name.c_str()) != 0) return give_up("cannot rename", errno);
  // The rename is durable once the folder is; a failure here leaves the new
  // file in place, so it is not reported.
  (void)::fsync(dir_fd);
  return {};
}

Result<void, FileError> remove_file_at(int dir_fd, const std::string& name) {
  if (::unlinkat(dir_fd, name.c_str(), 0) != 0) return fail(file_error_from_errno("cannot remove", name, errno));
  return {};
}

}  // namespace qz::fs
