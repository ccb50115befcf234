/*
 * Finds an untracked entry below the repository, takes a fingerprint of it and deletes it only
 * when that fingerprint equals the expected one. The work goes through the open parent folder in
 * RepoEntry and not through the full path, so looking up, opening and removing the entry stay in
 * one folder even if the path is renamed meanwhile. Preview and delete share the same capture
 * code, which makes their identities comparable field by field.
 */
#include "git/discard/discard_target.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/io_error.hpp"
#include "git/digest/sha256_digest.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/fs/write_at.hpp"

namespace qz::git {

namespace {

// One buffer of this size serves a whole file, so memory use does not grow with the file.
constexpr std::size_t kIdentityChunkBytes = 65'536;

GitOpError discard_failure(GitOpErrorKind kind, std::string message, std::string raw,
                           std::vector<std::string> files = {}) {
  return GitOpError{kind, std::move(message), std::move(raw), std::move(files)};
}

std::string errno_text(int error_number) { return IoError::from_errno(error_number).display(); }

// Streams the file into the digest; the byte count, or the errno.
Result<std::uint64_t, int> hash_regular_file(int dir_fd, const std::string& name, const struct stat& before,
                                             Sha256Digest& digest) {
  // O_NOFOLLOW: a link swapped in after the lstat is refused, not followed;
  // O_NONBLOCK: a FIFO swapped in cannot hold the reservation.
  fs::UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fail(errno);
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return fail(errno);
  // The descriptor must lead to the same inode that was read by name before; another device or
  // inode, or something that is not a regular file, counts as stale. The check is made on the open
  // descriptor because the reads below use that descriptor and not the name.
  if (opened.st_dev != before.st_dev || opened.st_ino != before.st_ino || !S_ISREG(opened.st_mode)) {
    return fail(ESTALE);
  }
  std::vector<char> chunk(kIdentityChunkBytes);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
    if (got < 0) {
      // A signal that arrives before any data is no failure; the read is simply repeated.
      if (errno == EINTR) continue;
      return fail(errno);
    }
    // Zero is the end of the file. An empty file returns 0 on the first pass and leaves the digest
    // without input from here.
    if (got == 0) return total;
    digest.update(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
    total += static_cast<std::uint64_t>(got);
  }
}

}  // namespace

// Translates the faults of the folder walk: a path that is wrong in itself becomes kInvalidName
// with the path as raw text, while a folder that could not be opened or checked becomes kUnknown
// with the walk's own text.
Result<RepoEntry, GitOpError> resolve_untracked_target(const std::filesystem::path& folder, const std::string& path) {
  auto entry = open_repo_entry(folder, path);
  if (entry.has_value()) return std::move(*entry);
  auto& error = entry.error();
  switch (error.fault) {
    case RepoEntryError::Fault::kRoot:
      return fail(discard_failure(GitOpErrorKind::kUnknown, "Couldn't verify the repository path.", error.text));
    case RepoEntryError::Fault::kNoName:
      return fail(discard_failure(GitOpErrorKind::kInvalidName, "The selected file path is invalid.", path));
    case RepoEntryError::Fault::kOutside:
      return fail(discard_failure(GitOpErrorKind::kInvalidName, "The selected file is outside this repository.", path));
    // Leaves the switch for the failure below it, which also gives the function a return value
    // after the switch.
    case RepoEntryError::Fault::kParent:
      break;
  }
  return fail(discard_failure(GitOpErrorKind::kUnknown, "Couldn't verify the selected file.", error.text));
}

Result<DiscardTargetIdentity, GitOpError> capture_target_identity(const RepoEntry& entry, const std::string& path) {
  const int dir_fd = entry.parent.get();
  struct stat before {};
  // AT_SYMLINK_NOFOLLOW describes the link itself, so a link to a folder is handled as a link and
  // not refused as a folder.
  if (::fstatat(dir_fd, entry.name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(discard_failure(GitOpErrorKind::kStalePreview,
                                "The untracked file changed or disappeared. Refresh Git and try again.",
                                errno_text(errno)));
  }
  DiscardTargetIdentity identity;
  Sha256Digest digest;
  if (S_ISLNK(before.st_mode)) {
    auto target = read_entry_link(entry);
    if (!target.has_value()) {
      return fail(discard_failure(GitOpErrorKind::kStalePreview,
                                  "The untracked link changed or couldn't be read. Refresh Git and try again.",
                                  errno_text(target.error()), {path}));
    }
    digest.update(*target);
    identity.file_type = DiscardTargetFileType::kSymlink;
    // The length of the target text, not of the file it leads to: a link to "a/b" gives 3.
    identity.byte_length = target->size();
  } else if (S_ISREG(before.st_mode)) {
    auto hashed = hash_regular_file(dir_fd, entry.name, before, digest);
    if (!hashed.has_value()) {
      return fail(discard_failure(GitOpErrorKind::kStalePreview,
                                  "The untracked file changed or couldn't be read. Refresh Git and try again.",
                                  errno_text(hashed.error()), {path}));
    }
    // The number of bytes that went into the digest, not st_size, so length and hash describe the
    // same data. file_type keeps its default, kRegularFile.
    identity.byte_length = *hashed;
  } else {
    // Folders, and also FIFOs, sockets and devices: only files and links
    // are ever deleted here.
    return fail(discard_failure(GitOpErrorKind::kInvalidName,
                                "Only regular untracked files and symbolic links can be discarded here.",
                                "unsupported untracked filesystem entry", {path}));
  }
  // Permission bits are part of the identity, so a chmod between preview and delete is enough to
  // refuse the delete.
  identity.mode = before.st_mode;
  identity.content_sha256 = digest.hex();

  // Looked up by name once more after hashing: another inode means the name now belongs to a
  // different entry, another mode that type or permissions changed. Edits to the content between
  // preview and delete show up in the hash when the two identities are compared.
  struct stat after {};
  if (::fstatat(dir_fd, entry.name.c_str(), &after, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(discard_failure(GitOpErrorKind::kStalePreview,
                                "The untracked file changed or disappeared. Refresh Git and try again.",
                                errno_text(errno), {path}));
  }
  if (after.st_mode != before.st_mode || after.st_ino != before.st_ino) {
    return fail(discard_failure(GitOpErrorKind::kStalePreview,
                                "The untracked file changed while it was being verified. Refresh Git and try again.",
                                "file type or mode changed during target identity capture", {path}));
  }
  return identity;
}

Result<DiscardTargetIdentity, GitOpError> capture_discard_target(const std::filesystem::path& folder,
                                                                 const std::string& path) {
  QZ_TRY(RepoEntry entry, resolve_untracked_target(folder, path));
  return capture_target_identity(entry, path);
}

Result<void, GitOpError> delete_confirmed_untracked(const std::filesystem::path& folder, const std::string& path,
                                                    const DiscardTargetIdentity& expected) {
  QZ_TRY(RepoEntry entry, resolve_untracked_target(folder, path));
  // This capture and the removal below use the same RepoEntry, so a folder put in place of the
  // parent between the two steps is not touched.
  QZ_TRY(DiscardTargetIdentity current, capture_target_identity(entry, path));
  // Compares type, mode, length and hash; a difference in one of them is enough to refuse.
  if (current != expected) {
    return fail(discard_failure(
        GitOpErrorKind::kStalePreview,
        "The untracked file changed after you reviewed it. Refresh Git and confirm the current file before deleting it.",
        "untracked target identity no longer matches the discard preview", {path}));
  }
  if (auto removed = fs::remove_file_at(entry.parent.get(), entry.name); !removed.has_value()) {
    return fail(discard_failure(GitOpErrorKind::kUnknown, "Couldn't delete the untracked file.",
                                removed.error().io.display()));
  }
  return {};
}

}  // namespace qz::git
