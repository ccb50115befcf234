#include "platform/fs/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "core/kill_point/kill_point.hpp"
#include "core/write_all.hpp"
#include "platform/fs/abandoned_temporaries.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::fs {

namespace {

std::filesystem::path folder_of(const std::filesystem::path& target) {
  return target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
}

Result<void, FileError> discard_with_error(const Temporary& temporary, const char* step, int error_number) {
  discard_temporary(temporary);
  return fail(file_error_from_errno(step, temporary.path, error_number));
}

// create_temporary_beside, with a note as lasting as the write it serves;
// named in `naming`'s form when one is given (and then noted nowhere).
Result<Temporary, FileError> create_noted_temporary(const std::filesystem::path& target, mode_t mode,
                                                    const TemporaryNotes* given, Persistence persistence,
                                                    const DrawnName* naming = nullptr) {
  const auto folder = folder_of(target);
  const std::filesystem::path real_folder = real_folder_path(folder);
  const std::optional<TemporaryNotes> notes =
      naming != nullptr ? std::nullopt : notes_for_folder(given, real_folder);
  // A noted writer's temporaries go by their notes at the next start; a
  // sweep by name would also take a file of that form that is not ours.
  if (!notes) {
    if (const UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); folder_fd) {
      if (naming != nullptr) {
        (void)remove_abandoned_temporaries_of(folder_fd.get(), *naming);
      } else {
        remove_abandoned_temporaries_of(folder_fd.get(), target.filename().native());
      }
    }
  }
  Temporary temporary;
  // A name collision is astronomically unlikely, but O_EXCL makes it safe to retry.
  for (int attempt = 0; attempt < 8 && !temporary.fd; ++attempt) {
    const std::string name =
        naming != nullptr ? draw_name(*naming) : temporary_name_of(target.filename().native(), draw_temporary_number());
    temporary.path = folder / name;
    if (notes) {
      QZ_TRY(temporary.note, note_temporary(*notes, real_folder / name, persistence));
    }
    temporary.fd.reset(::open(temporary.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (temporary.fd) break;
    const int error_number = errno;
    // Not made, so not to be removed later: the file there is someone else's.
    if (!temporary.note.empty()) clear_temporary_note(std::exchange(temporary.note, {}));
    errno = error_number;
    if (error_number != EEXIST) break;
  }
  if (!temporary.fd) return fail(file_error_from_errno("cannot create", temporary.path, errno));
  // The umask may have narrowed the mode; set it exactly.
  if (::fchmod(temporary.fd.get(), mode) != 0) {
    const int error_number = errno;
    discard_temporary(temporary);
    return fail(file_error_from_errno("cannot set the mode of", temporary.path, error_number));
  }
  return temporary;
}

}  // namespace

Result<Temporary, FileError> create_temporary_beside(const std::filesystem::path& target, mode_t mode,
                                                     const TemporaryNotes* notes) {
  return create_noted_temporary(target, mode, notes, Persistence::kDurable);
}

Result<void, FileError> replace_with_temporary(Temporary temporary, const std::filesystem::path& target,
                                               Persistence persistence) {
  const bool durable = persistence == Persistence::kDurable;
  if (durable && ::fsync(temporary.fd.get()) != 0) return discard_with_error(temporary, "cannot flush", errno);
  if (int error_number = temporary.fd.close(); error_number != 0) {
    return discard_with_error(temporary, "cannot close", error_number);
  }
  if (::rename(temporary.path.c_str(), target.c_str()) != 0) return discard_with_error(temporary, "cannot rename", errno);
  // The rename is on disk only once the folder is; a failure here leaves
  // the new file in place, so it is not reported.
  if (durable) (void)sync_directory(folder_of(target));
  // Only now: a power cut before the folder's flush may bring the temporary back.
  if (!temporary.note.empty()) clear_temporary_note(temporary.note);
  return {};
}

void discard_temporary(const Temporary& temporary) {
  ::unlink(temporary.path.c_str());
  if (!temporary.note.empty()) clear_temporary_note(temporary.note);
}

namespace {

Result<void, FileError> fill_and_replace(const std::filesystem::path& target, std::string_view bytes,
                                         Temporary temporary, Persistence persistence, std::string_view kill_step) {
  if (auto written = write_all(temporary.fd.get(), bytes); !written.has_value()) {
    return discard_with_error(temporary, "cannot write", written.error().os_code());
  }
  if (!kill_step.empty()) core::kill_point(kill_step);
  return replace_with_temporary(std::move(temporary), target, persistence);
}

}  // namespace

Result<void, FileError> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                              mode_t mode, Persistence persistence, std::string_view kill_step,
                                              const TemporaryNotes* notes) {
  QZ_TRY(Temporary temporary, create_noted_temporary(target, mode, notes, persistence));
  return fill_and_replace(target, bytes, std::move(temporary), persistence, kill_step);
}

Result<void, FileError> write_file_atomically_named(const std::filesystem::path& target, std::string_view bytes,
                                                    const DrawnName& naming, mode_t mode, Persistence persistence,
                                                    std::string_view kill_step) {
  QZ_TRY(Temporary temporary, create_noted_temporary(target, mode, nullptr, persistence, &naming));
  return fill_and_replace(target, bytes, std::move(temporary), persistence, kill_step);
}

}  // namespace qz::fs
