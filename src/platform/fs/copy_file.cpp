/*
 * Streams a source of any size through one fixed buffer into a fresh temporary, then hands that to
 * replace_with_temporary, so the target keeps its old bytes until the whole copy has been written.
 */
#include "platform/fs/copy_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/write_all.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::fs {

Result<void, FileError> copy_file_atomically(const std::filesystem::path& source, const std::filesystem::path& target,
                                             mode_t mode, const TemporaryNotes* notes) {
  // Opened before the temporary is made, so a missing source fails with nothing to discard.
  UniqueFd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!from) return fail(file_error_from_errno("cannot open", source, errno));
  QZ_TRY(Temporary temporary, create_temporary_beside(target, mode, notes));
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(from.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      // Saved first, since the unlink in discard_temporary may overwrite errno.
      const int error_number = errno;
      discard_temporary(temporary);
      return fail(file_error_from_errno("cannot read", source, error_number));
    }
    if (count == 0) break;
    if (auto written = write_all(temporary.fd.get(), std::string_view(buffer, static_cast<std::size_t>(count)));
        !written.has_value()) {
      discard_temporary(temporary);
      return fail(FileError{"cannot write", temporary.path, written.error()});
    }
  }
  return replace_with_temporary(std::move(temporary), target);
}

}  // namespace qz::fs
