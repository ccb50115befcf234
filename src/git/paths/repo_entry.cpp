/*
 * Walks from a repository's root to the folder holding one entry, one descriptor at a time, and
 * hands back that open folder with the entry's name. The path is split and checked as text before
 * the first parent is opened. The entry itself may be missing, as the walk never looks at it.
 */
#include "git/paths/repo_entry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/io_error.hpp"

namespace qz::git {

namespace {

// "a//./b/" gives {"a", "b"}. A start equal to the size yields one last empty piece, which is
// dropped, and end + 1 then ends the loop.
std::vector<std::string> repo_entry_components(const std::string& relative) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    std::string part = relative.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

RepoEntryError repo_entry_error(RepoEntryError::Fault fault, int error_number) {
  return {fault, IoError::from_errno(error_number).display()};
}

}  // namespace

Result<RepoEntry, RepoEntryError> open_repo_entry(const std::filesystem::path& repository, const std::string& relative) {
  std::error_code error;
  // Links leading to the repository are resolved here; only those below it are refused.
  const auto root = std::filesystem::canonical(repository, error);
  if (error) return fail(repo_entry_error(RepoEntryError::Fault::kRoot, error.value()));
  fs::UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd) return fail(repo_entry_error(RepoEntryError::Fault::kRoot, errno));

  auto parts = repo_entry_components(relative);
  if (parts.empty()) return fail(repo_entry_error(RepoEntryError::Fault::kNoName, EINVAL));
  // Refuses ".." even where it would stay inside, as in "a/../b", and also as the last component.
  for (const auto& part : parts) {
    if (part == "..") return fail(repo_entry_error(RepoEntryError::Fault::kOutside, EPERM));
  }
  RepoEntry entry{.parent = {}, .name = parts.back()};
  parts.pop_back();
  fs::UniqueFd folder = std::move(root_fd);
  // For "a/b/c" this opens a, then b below it, leaving c as the name; for "c" alone the root is
  // the parent.
  for (const auto& part : parts) {
    fs::UniqueFd next(::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      // Saved first, because the fstatat below may overwrite errno.
      const int code = errno;
      // A link opened with O_DIRECTORY|O_NOFOLLOW reports ENOTDIR (or ELOOP).
      struct stat info {};
      const bool is_link = ::fstatat(folder.get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
      return fail(repo_entry_error(is_link ? RepoEntryError::Fault::kOutside : RepoEntryError::Fault::kParent, code));
    }
    folder = std::move(next);
  }
  entry.parent = std::move(folder);
  return entry;
}

Result<std::string, int> read_entry_link(const RepoEntry& entry) {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t length = ::readlinkat(entry.parent.get(), entry.name.c_str(), buffer.data(), buffer.size());
    if (length < 0) return fail(errno);
    // readlinkat cuts a long target without an error, so a completely filled buffer may hold only
    // part of it and is doubled for another try.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return std::string(buffer.data(), static_cast<std::size_t>(length));
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace qz::git
