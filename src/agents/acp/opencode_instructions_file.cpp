/*
 * Writes the instructions text to a fixed folder and file name under a base directory, and removes
 * such a file again. Both directions work relative to an opened folder descriptor, so exchanging
 * the folder's name for a link midway does not redirect them. Writing returns its failures to the
 * caller, while removing just logs them.
 */
#include "agents/acp/opencode_instructions_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/log/log.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/fs/write_at.hpp"

namespace qz::agents::acp {

namespace opencode_instructions_file_detail {

constexpr std::string_view kOpenCodeLogTarget = "quillarbor_lib::agents::acp::opencode";

InstructionsWriteError system_failure(int error_number) {
  return {InstructionsWriteError::Kind::kSystem, std::system_category().message(error_number)};
}

bool is_link_at(int dir_fd, const char* name) {
  // AT_SYMLINK_NOFOLLOW examines the link itself, not its target. A missing name gives false, so a
  // first write passes.
  struct stat info {};
  return ::fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace opencode_instructions_file_detail

Result<std::filesystem::path, InstructionsWriteError> write_instructions_file(const std::filesystem::path& base,
                                                                              std::string_view text) {
  using namespace opencode_instructions_file_detail;
  const std::string folder_name(kInstructionsFolderName);
  const std::string file_name(kInstructionsFileName);
  fs::UniqueFd base_fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base_fd) return fail(system_failure(errno));
  // EEXIST allows a folder to be reused, but it also covers a link or plain file at that name; the
  // openat below refuses those.
  if (::mkdirat(base_fd.get(), folder_name.c_str(), 0777) != 0 && errno != EEXIST) return fail(system_failure(errno));
  fs::UniqueFd folder_fd(
      ::openat(base_fd.get(), folder_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder_fd) {
    // Saved first, because later calls may overwrite errno. With O_NOFOLLOW and O_DIRECTORY a link
    // fails with ELOOP or ENOTDIR; a plain file gives ENOTDIR too and is reported as the same
    // kind.
    const int error_number = errno;
    if (error_number == ELOOP || error_number == ENOTDIR) {
      return fail(InstructionsWriteError{InstructionsWriteError::Kind::kFolderIsLink,
                                         std::system_category().message(error_number)});
    }
    return fail(system_failure(error_number));
  }
  if (is_link_at(folder_fd.get(), file_name.c_str())) {
    // No system call has failed here, so ELOOP is supplied for its message text.
    return fail(InstructionsWriteError{InstructionsWriteError::Kind::kFileIsLink,
                                       std::system_category().message(ELOOP)});
  }
  // The temporary and the rename stay inside the folder opened above; a link
  // planted at the name after the check is replaced, never written through.
  if (auto written = fs::write_file_atomically_at(folder_fd.get(), file_name, text, std::nullopt); !written) {
    return fail(system_failure(written.error().os_code()));
  }
  return base / folder_name / file_name;
}

void remove_instructions_file(const std::filesystem::path& file) {
  using namespace opencode_instructions_file_detail;
  const auto warn = [&file](int error_number) {
    QZ_LOG_WARN(kOpenCodeLogTarget, "[opencode] failed to remove instructions file {}: {}", file.string(),
                std::system_category().message(error_number));
  };
  fs::UniqueFd folder_fd(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder_fd) {
    if (errno != ENOENT) warn(errno);
    return;
  }
  // unlinkat removes the name itself, even when it is a link, and leaves the folder in place. A
  // file already gone counts as removed.
  if (::unlinkat(folder_fd.get(), file.filename().c_str(), 0) != 0 && errno != ENOENT) warn(errno);
}

}  // namespace qz::agents::acp
