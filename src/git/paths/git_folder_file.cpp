/*
 * Names an entry of a git folder without following a link at its last component, and reads a file
 * of that folder whole. The read first compares the two paths as text, then opens the file
 * relative to the folder's descriptor, and checks the type on the opened file before taking its
 * content.
 */
#include "git/paths/git_folder_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/io_error.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::git {

Result<std::filesystem::path, std::string> git_folder_entry(const std::filesystem::path& folder,
                                                            std::string_view printed) {
  std::error_code error;
  const std::filesystem::path named = std::filesystem::absolute(folder / printed, error);
  if (error) return fail(named.string() + ": " + error.message());
  // Only the parent is resolved, since resolving the whole path would replace the name by a link's
  // target. The weak form also accepts a parent that does not exist yet.
  std::filesystem::path entry = std::filesystem::weakly_canonical(named.parent_path(), error);
  if (error) return fail(named.string() + ": " + error.message());
  return entry / named.filename();
}

Result<std::string, std::string> read_git_folder_file(const std::filesystem::path& git_dir,
                                                      const std::filesystem::path& path) {
  const std::string outside = path.string() + " leads outside the Git folder";
  // Both paths are git's answers joined to one folder: what follows their
  // common part is the file's place in the git folder.
  const std::filesystem::path relative = path.lexically_relative(git_dir);
  // With git_dir /r/.git, the path /r/.git/index gives "index", /r/x gives "../x" and is refused,
  // and git_dir itself gives ".".
  if (relative.empty() || relative == "." || *relative.begin() == "..") return fail(outside);
  fs::UniqueFd folder(::open(git_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.is_valid()) return fail(IoError::from_errno(errno).display());
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  auto file = fs::open_resolved_within(folder.get(), git_dir, relative, O_RDONLY | O_NONBLOCK);
  if (!file.has_value()) {
    // A link passes the textual check above, so leaving the folder through one shows only here, as
    // EXDEV.
    if (file.error().os_code() == EXDEV) return fail(outside);
    return fail(file.error().io.display());
  }
  struct stat info {};
  if (::fstat(file->get(), &info) != 0) return fail(IoError::from_errno(errno).display());
  if (!S_ISREG(info.st_mode)) return fail(path.string() + " is not a regular file");
  auto content = fs::read_all(file->get());
  if (!content.has_value()) return fail(content.error().display());
  return std::move(*content);
}

}  // namespace qz::git
