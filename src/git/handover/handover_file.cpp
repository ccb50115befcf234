/*
 * Creates the handover file through directory descriptors: each folder is opened relative to its
 * parent, and the file is created, and on failure unlinked, relative to the last one. Once those
 * are open, swapping a folder on the path cannot redirect the write or the removal. Path-based
 * checks run before the file is created and again after it is flushed, to learn whether the path
 * still leads to the folder that was written to. A HandoverFile is therefore returned only after
 * writing, flushing and re-checking have all succeeded.
 */
#include "git/handover/handover_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/ids/ids.hpp"
#include "core/time/time_text.hpp"
#include "core/write_all.hpp"
#include "git/guards/write_guards.hpp"
#include "platform/fs/safe_open.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::git {
namespace handover_file_detail {

using Kind = GitOpErrorKind;

std::string errno_text(int error) { return std::strerror(error); }

// One folder below `parent_fd`, created when missing, opened without
// following a link.
Result<fs::UniqueFd, GitOpError> open_or_create_folder(int parent_fd, const char* name) {
  // Creating without asking first leaves no gap in which another save could make the folder.
  // EEXIST also covers a plain file or a link of that name; the open below, which demands a
  // directory, settles that case.
  if (::mkdirat(parent_fd, name, 0777) != 0 && errno != EEXIST) {
    return fail(unknown_git_failure("Couldn't create the handover folder.", errno_text(errno)));
  }
  auto opened = fs::open_beneath(parent_fd, name, O_RDONLY | O_DIRECTORY);
  if (!opened.has_value()) {
    return fail(unknown_git_failure("Couldn't create the handover folder.", opened.error().display()));
  }
  return std::move(*opened);
}

// Compares whole components, so "/work/app2" is not within "/work/app", while equal paths count as
// within. Both paths must already be canonical, because ".." would be compared as ordinary text.
bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto inner_part = inner.begin();
  for (const auto& part : outer) {
    if (inner_part == inner.end() || *inner_part != part) return false;
    ++inner_part;
  }
  return true;
}

struct CanonicalFolders {
  std::filesystem::path root;
  std::filesystem::path folder;
};

// The checks made before the file exists and again while it is open.
Result<CanonicalFolders, GitOpError> check_folders(const std::filesystem::path& root,
                                                   const std::filesystem::path& folder, bool again) {
  // Links are looked for before canonical runs, since it resolves them and its result no longer
  // shows that one was there.
  QZ_TRY_VOID(refuse_symlinked_folder(root / ".quillarbor"));
  QZ_TRY_VOID(refuse_symlinked_folder(folder));
  std::error_code error;
  auto canonical_root = std::filesystem::canonical(root, error);
  if (error) return fail(build_git_failure(Kind::kNotARepo, "The session workspace is no longer available.", error.message()));
  // canonical fails on a missing path, so both folders must have been created before this check is
  // first called.
  auto canonical_folder = std::filesystem::canonical(folder, error);
  if (error) {
    return fail(unknown_git_failure(again ? "Couldn't re-verify the handover folder." : "Couldn't verify the handover folder.",
                                    error.message()));
  }
  return CanonicalFolders{std::move(canonical_root), std::move(canonical_folder)};
}

// Device and inode together identify a file. lstat keeps a link now standing at the path from
// matching the folder it points to, and a failed call counts as a different file.
bool same_file(int fd, const std::filesystem::path& path) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

}  // namespace handover_file_detail

Result<void, GitOpError> refuse_symlinked_folder(const std::filesystem::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    // ENOTDIR: a file stands where a parent folder belongs, so this entry does
    // not exist either; creating the folder then says what is in the way.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return fail(unknown_git_failure("Couldn't inspect the handover folder.", handover_file_detail::errno_text(errno)));
  }
  // lstat describes the entry itself; with stat this test could never be true. A plain file passes
  // here and fails later, when it is opened as a folder.
  if (S_ISLNK(info.st_mode)) {
    return fail(build_git_failure(
        GitOpErrorKind::kInvalidName,
        "The handover folder is a symbolic link. Replace it with a normal project folder before continuing.",
        "refused symbolic link " + folder.string()));
  }
  return {};
}

std::string handover_slug(std::string_view branch) {
  constexpr std::size_t kMaxSlug = 64;
  std::string slug;
  // Each byte adds at most one character and the limit is tested first, so 64 is never exceeded.
  // "/Fix/Ü-2" becomes "fix-2": the leading slash is dropped, and the slash, both bytes of "Ü" and
  // the hyphen share one "-".
  for (char c : branch) {
    if (slug.size() >= kMaxSlug) break;
    if (c >= '0' && c <= '9') {
      slug.push_back(c);
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      // Setting bit 0x20 turns "A" (0x41) into "a" (0x61) and leaves lower-case letters as they
      // are.
      slug.push_back(static_cast<char>(c | 0x20));
    } else if (!slug.empty() && slug.back() != '-') {
      // Every byte of a non-ASCII character lands here; the run is one "-".
      slug.push_back('-');
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug.empty() ? std::string("branch") : slug;
}

std::string handover_file_name(std::chrono::system_clock::time_point now, std::string_view branch) {
  // validate_handover_artifact_path accepts no colon, so a stamp that kept its colons would name a
  // file that could be saved but not read back.
  std::string stamp = time::iso_millis(now);
  for (char& c : stamp) {
    if (c == ':') c = '-';
  }
  std::string id;
  for (char c : ids::new_uuid_v4()) {
    if (c != '-' && id.size() < 12) id.push_back(c);
  }
  // The longest name is 24 + 1 + 64 + 1 + 12 + 3 = 105 bytes, well inside the 255 the reader
  // accepts.
  return stamp + "-" + handover_slug(branch) + "-" + id + ".md";
}

Result<HandoverFile, GitOpError> create_handover_file(const std::filesystem::path& root, const std::string& branch,
                                                      const std::string& markdown) {
  using namespace handover_file_detail;
  const std::filesystem::path folder = root / kHandoverFolder;
  const std::string name = handover_file_name(std::chrono::system_clock::now(), branch);
  HandoverFile file{.relative_path = std::string(kHandoverFolder) + "/" + name, .absolute_path = folder / name};
  const std::vector<std::string> listed{file.relative_path};

  // These checks give a clear message for a link that already exists; the opens that follow no
  // link cover one that appears afterwards.
  QZ_TRY_VOID(refuse_symlinked_folder(root / ".quillarbor"));
  QZ_TRY_VOID(refuse_symlinked_folder(folder));
  auto root_fd = fs::open_no_follow(root, O_RDONLY | O_DIRECTORY);
  if (!root_fd.has_value()) {
    return fail(build_git_failure(Kind::kNotARepo, "The session workspace is no longer available.",
                                  root_fd.error().display()));
  }
  QZ_TRY(fs::UniqueFd quillarbor_fd, open_or_create_folder(root_fd->get(), ".quillarbor"));
  QZ_TRY(fs::UniqueFd folder_fd, open_or_create_folder(quillarbor_fd.get(), "handovers"));
  QZ_TRY(CanonicalFolders before, check_folders(root, folder, false));
  if (!is_within(before.folder, before.root)) {
    return fail(build_git_failure(Kind::kInvalidName, "The handover folder resolves outside this workspace.",
                                  before.folder.string() + " is outside " + before.root.string()));
  }

  // O_EXCL makes an existing entry of this name an error, so no earlier file is ever truncated.
  fs::UniqueFd out(::openat(folder_fd.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out) {
    return fail(build_git_failure(Kind::kUnknown, "Couldn't create the handover file.", errno_text(errno), listed));
  }
  // Defined only after the exclusive create succeeded, so it removes nothing but this call's own
  // file. Its result is ignored in order to report the failure that led to it.
  const auto remove_file = [&] { ::unlinkat(folder_fd.get(), name.c_str(), 0); };
  auto written = write_all(out.get(), markdown);
  const int synced = written.has_value() ? ::fsync(out.get()) : 0;
  if (!written.has_value() || synced != 0) {
    // The error text is taken before closing and unlinking, since either may overwrite errno.
    const std::string raw = written.has_value() ? errno_text(errno) : written.error().display();
    out.reset();
    remove_file();
    return fail(build_git_failure(Kind::kUnknown, "Couldn't write the complete handover file.", raw, listed));
  }
  // While the file is open: the folders are still plain folders inside the
  // workspace, and the folder the path names is the one the file is in. A
  // failed re-check takes the file out again.
  auto after = check_folders(root, folder, true);
  if (!after.has_value()) {
    remove_file();
    auto error = std::move(after).error();
    error.files = listed;
    return fail(std::move(error));
  }
  // Lying inside the workspace is not enough: a folder swapped for another in the same workspace
  // passes is_within, and only same_file notices it.
  if (!is_within(after->folder, after->root) || !same_file(folder_fd.get(), folder)) {
    remove_file();
    return fail(build_git_failure(Kind::kInvalidName, "The handover folder changed while the file was being created.",
                                  after->folder.string() + " is outside " + after->root.string(), listed));
  }
  return file;
}

}  // namespace qz::git
