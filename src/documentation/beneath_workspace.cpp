/*
 * Operations that take a root and a relative path first turn them into an open folder descriptor
 * and a bare file name, and then work on that name through the descriptor. Both kinds of write
 * share one route: fill a temporary beside the target, then publish it by replacing or by
 * creating. The two writes that start from a root note the documentation folder beforehand, so
 * that a temporary left by a kill can be found later. Deletion reads the file again and compares
 * its revision before it removes the name.
 */
#include "documentation/beneath_workspace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/kill_point/kill_point.hpp"
#include "core/utf8.hpp"
#include "documentation/documentation_internal.hpp"
#include "documentation/interrupted_writes.hpp"
#include "documentation/markdown/document_file.hpp"
#include "documentation/tree_scan.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"
#include "platform/fs/write_at.hpp"

namespace qz::documentation {
namespace {

using namespace internal;

// Shared by the writer and by is_document_temporary_name, which counts back by it. With another
// length, temporaries already left on disk would no longer be recognised.
constexpr std::size_t kTemporaryKeyLength = 32;

DocumentationError io_errno(int error_number) { return DocumentationError::io(errno_text(error_number)); }

// Examines the entry itself, not a link's target. A failed look-up answers false, so the caller
// reports the error it already had.
bool is_link_at(int folder, const char* name) {
  struct stat info {};
  return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

DocumentationError io_error(const fs::FileError& error) { return io_errno(error.os_code()); }

// Writes the bytes to a fresh temporary in `folder`, flushes it and
// publishes it under `name` as `how` says. On failure the temporary is gone.
DocResult<void> write_document_at(int folder, const std::string& name, std::string_view bytes, fs::Publish how) {
  if (name.empty()) return fail(DocumentationError::invalid_path("document has no parent directory"));
  if (!is_valid_utf8(name)) return fail(DocumentationError::invalid_path("non-UTF-8 filename"));
  // The shape is_document_temporary_name recognises, so the tree scan skips
  // a temporary and the next start removes one a crash left. Documents are
  // files of the checkout: 0666 less the umask.
  const fs::TemporaryNaming naming{.prefix = "." + name + ".",
                                   .random_characters = kTemporaryKeyLength,
                                   .max_draws = 8,
                                   .alphabet = fs::TemporaryAlphabet::kLowercaseHex,
                                   .suffix = ".tmp"};
  // Its folder's own note (interrupted_writes.hpp) has the next start remove
  // it, so it is noted nowhere else.
  auto temporary =
      fs::create_temporary_at(folder, name, fs::NewFileMode{.bits = 0666, .exact = false}, naming, &fs::kUnnoted);
  if (!temporary) return fail(io_error(temporary.error()));
  core::kill_point("documentation_write.temporary_created");
  // The bytes go in before the name is published, so a reader opening `name` does not meet a
  // half-written document.
  if (auto filled = fs::fill_temporary_at(folder, *temporary, bytes); !filled) return fail(io_error(filled.error()));
  core::kill_point("documentation_write.before_rename");
  if (auto published = fs::publish_temporary_at(folder, std::move(*temporary), how); !published) {
    return fail(io_error(published.error()));
  }
  return {};
}

// The open file of `relative` in its folder, a regular file reached without
// a link.
DocResult<fs::UniqueFd> open_document_file(const DocumentFolder& opened, std::string_view relative) {
  fs::UniqueFd fd(::openat(opened.folder.get(), opened.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return fail(DocumentationError::not_found(portable_document_path(relative)));
    // ELOOP is what O_NOFOLLOW gives for a link. It falls through without a descriptor, so a link
    // gets the same answer as a folder below.
    if (errno != ELOOP) return fail(io_errno(errno));
  }
  struct stat info {};
  // The kind is taken from the open descriptor, so it describes the very file that will be read,
  // whatever the name refers to by then.
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return fail(DocumentationError::invalid_path(portable_document_path(relative) + " is not a regular Markdown file"));
  }
  return fd;
}

DocResult<std::string> read_open_file(int fd) {
  auto bytes = fs::read_all(fd);
  if (!bytes) return fail(DocumentationError::io(bytes.error().display()));
  return std::move(*bytes);
}

}  // namespace

bool is_document_temporary_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  // The least length is 39: a dot, one name character, a dot, 32 key characters and the 4 of
  // ".tmp". This also keeps the substr calls and the index below in range.
  if (name.size() < 1 + 1 + 1 + kTemporaryKeyLength + kSuffix.size() || !name.starts_with('.') ||
      !name.ends_with(kSuffix)) {
    return false;
  }
  const std::string_view rest = name.substr(0, name.size() - kSuffix.size());
  const std::string_view key = rest.substr(rest.size() - kTemporaryKeyLength);
  const bool hexadecimal = std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
  // For ".a.md." followed by 32 digits and ".tmp", `rest` is 38 long, the key starts at 6, and the
  // character at 5 must be the dot.
  return hexadecimal && rest[rest.size() - kTemporaryKeyLength - 1] == '.';
}

// Opens each folder relative to the one before it. The last component is only returned as a name:
// whether it exists, and what it is, is left to the caller.
DocResult<DocumentFolder> open_document_folder(const documentation::DocumentationRoot& root, std::string_view relative,
                                               bool create_missing) {
  const std::filesystem::path prefix = root.folder.lexically_relative(root.workspace);
  // Compares the paths as text only. Workspace /w and folder /w/docs give "docs"; a folder outside
  // gives a leading ".."; an empty result means that no relative path could be formed.
  if (prefix.empty() || *prefix.begin() == "..") {
    return fail(DocumentationError::invalid_path("documentation root escapes the workspace"));
  }
  // With prefix "docs" and relative "guides/a.md", the loop opens docs and then guides, and the
  // name is "a.md".
  const std::filesystem::path inside = prefix / slash_joined(relative);
  // The workspace is opened by its full path and may itself be reached through a link; the rule
  // against links starts below it.
  DocumentFolder opened{fs::UniqueFd(::open(root.workspace.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
                        inside.filename().string()};
  if (!opened.folder) return fail(io_errno(errno));
  std::filesystem::path walked = root.workspace;
  for (const std::filesystem::path& part : inside.parent_path()) {
    if (part.empty() || part == ".") continue;
    walked /= part;
    // EEXIST is accepted, also when someone else made the folder first; the open below finds out
    // what is really there. Folders made before a later failure stay.
    if (create_missing && ::mkdirat(opened.folder.get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
      return fail(io_errno(errno));
    }
    auto next = fs::open_beneath(opened.folder.get(), part, O_RDONLY | O_DIRECTORY);
    if (!next) {
      const int error = next.error().os_code();
      if (error == ENOENT) return fail(DocumentationError::not_found(portable_document_path(relative)));
      // ENOTDIR can also mean a plain file in the way, so the entry is examined before the message
      // blames a link. A plain file ends as an I/O error.
      if ((error == ELOOP || error == ENOTDIR) && is_link_at(opened.folder.get(), part.c_str())) {
        return fail(DocumentationError::invalid_path(to_valid_utf8(walked.string()) + " cannot be a symlink"));
      }
      if (error == EPERM) return fail(DocumentationError::invalid_path("invalid documentation root component"));
      return fail(io_errno(error));
    }
    // The next part is looked up in this folder, so renaming a parent that was already passed
    // cannot redirect the walk.
    opened.folder = std::move(*next);
  }
  return opened;
}

DocResult<std::string> read_document_beneath(const documentation::DocumentationRoot& root, std::string_view relative) {
  QZ_TRY(DocumentFolder opened, open_document_folder(root, relative, false));
  QZ_TRY(fs::UniqueFd fd, open_document_file(opened, relative));
  return read_open_file(fd.get());
}

DocResult<void> replace_file_at(int folder, const std::string& name, std::string_view bytes) {
  return write_document_at(folder, name, bytes, fs::Publish::kReplace);
}

DocResult<void> create_file_at(int folder, const std::string& name, std::string_view bytes) {
  return write_document_at(folder, name, bytes, fs::Publish::kCreate);
}

DocResult<void> replace_document_beneath(const documentation::DocumentationRoot& root, std::string_view relative,
                                         std::string_view bytes) {
  QZ_TRY(DocumentFolder opened, open_document_folder(root, relative, false));
  // Noted before the write because the temporary itself is created with kUnnoted. In the other
  // order, a kill in between could leave a temporary that no note leads to.
  note_documentation_folder_written(root.folder);
  return replace_file_at(opened.folder.get(), opened.name, bytes);
}

DocResult<void> create_document_beneath(const documentation::DocumentationRoot& root, std::string_view relative,
                                        std::string_view bytes) {
  QZ_TRY(DocumentFolder opened, open_document_folder(root, relative, true));
  note_documentation_folder_written(root.folder);
  return create_file_at(opened.folder.get(), opened.name, bytes);
}

DocResult<void> unlink_document_beneath(const documentation::DocumentationRoot& root, std::string_view relative,
                                        std::string_view expected_revision) {
  QZ_TRY(DocumentFolder opened, open_document_folder(root, relative, false));
  struct stat info {};
  // Looks at the entry itself so that a link or folder gets the deletion's own message, not the
  // one from open_document_file.
  if (::fstatat(opened.folder.get(), opened.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(io_errno(errno));
  }
  if (S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode)) {
    return fail(DocumentationError::invalid_path("refusing to delete a non-regular file"));
  }
  QZ_TRY(fs::UniqueFd fd, open_document_file(opened, relative));
  QZ_TRY(std::string bytes, read_open_file(fd.get()));
  // Computed from the bytes on disk now, so an edit made since the caller read the document ends
  // in a conflict and the file stays.
  const std::string found = document_revision(bytes);
  if (found != expected_revision) return fail(DocumentationError::conflict(expected_revision, found));
  // By name in the open folder: a link put there since is removed itself,
  // never what it points to.
  if (::unlinkat(opened.folder.get(), opened.name.c_str(), 0) != 0) return fail(io_errno(errno));
  return {};
}

}  // namespace qz::documentation
