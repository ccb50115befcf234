/*
 * Makes the copy with an exclusive create, so a file already at the target makes it fail
 * untouched; only a file created here is removed on a later failure.
 */
#include "git/snapshot/private_index_copy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "core/write_all.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::git {

bool write_private_index(const std::filesystem::path& target, std::string_view bytes, const struct timespec& modified) {
  auto out = fs::open_no_follow(target, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!out.has_value()) return false;
  const struct timespec times[2] = {modified, modified};
  // The times go on after the bytes, since writing would move the modification time to now.
  if (!write_all(out->get(), bytes).has_value() || ::futimens(out->get(), times) != 0) {
    ::unlink(target.c_str());
    return false;
  }
  return true;
}

}  // namespace qz::git
