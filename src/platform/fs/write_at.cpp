#include "platform/fs/write_at.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/kill_point/kill_point.hpp"
#include "core/write_all.hpp"
#include "platform/fs/abandoned_temporaries.hpp"

namespace qz::fs {

namespace {

std::string temporary_name_for(const std::string& target, const std::optional<TemporaryNaming>& naming) {
  if (!naming) return temporary_name_of(target, draw_temporary_number());
  const std::string_view alphabet =
      naming->alphabet == TemporaryAlphabet::kLowercaseHex ? kLowercaseHexDigits : kLettersAndDigits;
  return draw_name(DrawnName{naming->prefix, naming->random_characters, alphabet, naming->suffix});
}

Result<void, FileError> give_up_at(int dir_fd, const TemporaryAt& temporary, const char* step, int error_number) {
  discard_temporary_at(dir_fd, temporary);
  return fail(file_error_from_errno(step, temporary.target, error_number));
}

// File systems without hard links still offer a rename that refuses to
// replace; these are the errors linkat gives there.
bool is_hard_link_unsupported(int error_number) {
  return error_number == EPERM || error_number == EOPNOTSUPP || error_number == EXDEV || error_number == EMLINK;
}

}  // namespace

Result<TemporaryAt, FileError> create_temporary_at(int dir_fd, const std::string& target, NewFileMode mode,
                                                   const std::optional<TemporaryNaming>& naming,
                                                   const TemporaryNotes* given) {
  TemporaryAt temporary{.name = {}, .target = target, .fd = UniqueFd(), .note = {}};
  // A folder whose path cannot be told has no temporary a note could name.
  const std::optional<std::filesystem::path> real_folder = real_folder_path(dir_fd);
  const std::optional<TemporaryNotes> notes =
      real_folder ? notes_for_folder(given, *real_folder) : std::optional<TemporaryNotes>();
  if (!naming && !notes) remove_abandoned_temporaries_of(dir_fd, target);
  // O_EXCL makes a retry after a name collision safe.
  const std::uint32_t draws = naming ? naming->max_draws : 8;
  for (std::uint32_t attempt = 0; attempt < draws && !temporary.fd; ++attempt) {
    temporary.name = temporary_name_for(target, naming);
    if (notes) {
      auto noted = note_temporary(*notes, *real_folder / temporary.name);
      if (!noted.has_value()) return fail(FileError{"cannot note", target, noted.error().io});
      temporary.note = std::move(*noted);
    }
    temporary.fd.reset(
        ::openat(dir_fd, temporary.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode.bits));
    if (temporary.fd) break;
    const int error_number = errno;
    // Not made, so not to be removed later: the file there is someone else's.
    if (!temporary.note.empty()) clear_temporary_note(std::exchange(temporary.note, {}));
    errno = error_number;
    if (error_number != EEXIST) break;
  }
  if (!temporary.fd && draws == 0) errno = EEXIST;
  if (!temporary.fd) return fail(file_error_from_errno("cannot create", target, errno));
  // The umask may have narrowed the mode; set it exactly.
  if (mode.exact && ::fchmod(temporary.fd.get(), mode.bits) != 0) {
    const int error_number = errno;
    discard_temporary_at(dir_fd, temporary);
    return fail(file_error_from_errno("cannot set the mode of", target, error_number));
  }
  return temporary;
}

Result<void, FileError> fill_temporary_at(int dir_fd, TemporaryAt& temporary, std::string_view bytes) {
  if (auto written = write_all(temporary.fd.get(), bytes); !written.has_value()) {
    return give_up_at(dir_fd, temporary, "cannot write", written.error().os_code());
  }
  if (::fsync(temporary.fd.get()) != 0) return give_up_at(dir_fd, temporary, "cannot flush", errno);
  return {};
}

Result<void, FileError> publish_temporary_at(int dir_fd, TemporaryAt temporary, Publish how) {
  if (int error_number = temporary.fd.close(); error_number != 0) {
    return give_up_at(dir_fd, temporary, "cannot close", error_number);
  }
  const char* from = temporary.name.c_str();
  const char* to = temporary.target.c_str();
  if (how == Publish::kReplace) {
    if (::renameat(dir_fd, from, dir_fd, to) != 0) return give_up_at(dir_fd, temporary, "cannot rename", errno);
  } else if (::linkat(dir_fd, from, dir_fd, to, 0) == 0) {
    // The target holds the bytes now; a temporary name left behind by a
    // failed unlink is the same file, which a later sweep of temporaries removes.
    ::unlinkat(dir_fd, from, 0);
  } else if (const int error_number = errno; !is_hard_link_unsupported(error_number)) {
    return give_up_at(dir_fd, temporary, "cannot link", error_number);
  } else if (::renameat2(dir_fd, from, dir_fd, to, RENAME_NOREPLACE) != 0) {
    return give_up_at(dir_fd, temporary, "cannot rename", errno);
  }
  // The new name is durable once the folder is; a failure here leaves the
  // new file in place, so it is not reported.
  (void)::fsync(dir_fd);
  // Only now: a power cut before the folder's flush may bring the temporary back.
  if (!temporary.note.empty()) clear_temporary_note(temporary.note);
  return {};
}

void discard_temporary_at(int dir_fd, const TemporaryAt& temporary) {
  ::unlinkat(dir_fd, temporary.name.c_str(), 0);
  if (!temporary.note.empty()) clear_temporary_note(temporary.note);
}

Result<void, FileError> write_file_atomically_at(int dir_fd, const std::string& name, std::string_view bytes,
                                                 std::optional<mode_t> mode,
                                                 const std::optional<TemporaryNaming>& naming,
                                                 std::string_view kill_step) {
  const NewFileMode new_mode = mode ? NewFileMode{.bits = *mode, .exact = true} : NewFileMode{};
  QZ_TRY(TemporaryAt temporary, create_temporary_at(dir_fd, name, new_mode, naming));
  QZ_TRY_VOID(fill_temporary_at(dir_fd, temporary, bytes));
  if (!kill_step.empty()) core::kill_point(kill_step);
  return publish_temporary_at(dir_fd, std::move(temporary), Publish::kReplace);
}

Result<void, FileError> remove_file_at(int dir_fd, const std::string& name) {
  if (::unlinkat(dir_fd, name.c_str(), 0) != 0) return fail(file_error_from_errno("cannot remove", name, errno));
  return {};
}

}  // namespace qz::fs
