/*
 * Collects the four texts of one conflicted file: base, ours and theirs from the index stages, and
 * the merged one from the working tree. read_conflict_file_versions first refuses unusable paths,
 * then holds the repository lock and checks the caller's merge proof both before and after
 * reading, so the sides belong to the conflict the caller saw. A side that cannot be read is left
 * without a value and does not fail the whole request. The texts go through decode_diff_text,
 * whose binary and truncated flags are merged into one pair for the file.
 */
#include "git/conflicts/conflict_file_versions.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "git/conflicts/merge_conflict_state.hpp"
#include "git/guards/repository_lock.hpp"
#include "git/paths/repo_entry.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::git {

namespace {

// One byte past the display cap, so that decode_diff_text sees the cut.
constexpr std::size_t kMergedSideReadBytes = kMaxDiffSideBytes + 1;

// O_NOFOLLOW refuses a symbolic link put in place after the caller looked, and O_NONBLOCK keeps
// the open from waiting on a named pipe. The type is checked on the open descriptor, so it
// describes the very file that is read.
std::optional<std::string> read_merged_file(int dir_fd, const std::string& name) {
  fs::UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string bytes(kMergedSideReadBytes, '\0');
  std::size_t filled = 0;
  // A read may return fewer bytes than asked for, so this goes on until the buffer is full or the
  // file ends; an interrupted read is repeated.
  while (filled < bytes.size()) {
    const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

// name-rev prints "undefined" when no local branch leads to the merged commit. The short id is
// used then, and a fixed word if that fails too.
std::string theirs_label(const std::filesystem::path& folder) {
  auto name = git_stdout_trimmed(folder, {"name-rev", "--name-only", "--refs=refs/heads/*", "MERGE_HEAD"});
  if (name && *name != "undefined") return *name;
  return git_stdout_trimmed(folder, {"rev-parse", "--short", "MERGE_HEAD"}).value_or("Incoming");
}

}  // namespace

bool is_plain_conflict_path(const std::string& file) {
  if (file.empty() || file.front() == '/' || file.find('\0') != std::string::npos) return false;
  // The interface may spell a path the Windows way: a leading backslash (a
  // root or a share), a drive letter and colon first, or a ".." or leading "."
  // between backslashes never names a file of this project either.
  if (file.front() == '\\') return false;
  const auto ascii_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (file.size() >= 2 && ascii_letter(file[0]) && file[1] == ':') return false;
  bool has_name = false;
  std::size_t start = 0;
  bool first = true;
  // Walks the parts between slashes of either kind. "src/./a.txt" gives "src", "." and "a.txt" and
  // passes; "src/../a.txt" stops at "..", and "./a.txt" at its first part.
  while (start <= file.size()) {
    std::size_t end = file.find_first_of("/\\", start);
    if (end == std::string::npos) end = file.size();
    const std::string_view part(file.data() + start, end - start);
    if (part == "..") return false;
    // A leading "." is a component of its own; one inside is dropped.
    if (part == "." && first) return false;
    if (!part.empty() && part != ".") has_name = true;
    if (!part.empty()) first = false;
    start = end + 1;
  }
  return has_name;
}

// In a conflicted index, stage 1 is the common base, 2 is ours and 3 is theirs, so ":2:a.txt"
// names our version. A stage is missing when that side has no such file, for example after
// deleting it.
std::optional<DiffText> read_index_stage(const std::filesystem::path& folder, int stage, const std::string& path) {
  auto run = run_contained_git(
      {.folder = folder, .args = {"show", "--end-of-options", ":" + std::to_string(stage) + ":" + path}},
      kGitReadLimit);
  if (!run.has_value() || run->exit_code != 0) return std::nullopt;
  return decode_diff_text(run->out);
}

std::optional<DiffText> read_merged_side(const std::filesystem::path& folder, const std::string& path) {
  auto entry = open_repo_entry(folder, path);
  if (!entry.has_value()) return std::nullopt;
  struct stat info {};
  if (::fstatat(entry->parent.get(), entry->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  // For a symbolic link the target path is the content, as it is in git, so the link is not
  // followed.
  if (S_ISLNK(info.st_mode)) {
    auto target = read_entry_link(*entry);
    if (!target.has_value()) return std::nullopt;
    return decode_diff_text(*target);
  }
  auto bytes = read_merged_file(entry->parent.get(), entry->name);
  if (!bytes) return std::nullopt;
  return decode_diff_text(*bytes);
}

Result<ConflictFileVersions, GitOpError> read_conflict_file_versions(const std::filesystem::path& folder,
                                                                     const std::string& file,
                                                                     const MergeConflictProof& expected) {
  if (!is_plain_conflict_path(file)) {
    return fail(GitOpError{GitOpErrorKind::kInvalidName, "That file isn't part of this project.", file});
  }
  // Keeps this application's own conflict writes out while the sides are read.
  const auto repository = lock_repository_mutex(folder);
  QZ_TRY(MergeConflictState verified, verify_merge_proof(folder, expected));
  if (std::ranges::find(verified.conflicted_files, file) == verified.conflicted_files.end()) {
    return fail(GitOpError{GitOpErrorKind::kUnknown, "That file doesn't need resolving.", file});
  }
  ConflictFileVersions versions{.path = file};
  // Returns a side's text while adding its flags to the file's: one binary or cut side marks the
  // whole file.
  const auto take = [&versions](std::optional<DiffText> side) -> std::optional<std::string> {
    if (!side) return std::nullopt;
    versions.binary = versions.binary || side->binary;
    versions.truncated = versions.truncated || side->truncated;
    return std::move(side->content);
  };
  versions.ours = take(read_index_stage(folder, 2, file));
  versions.theirs = take(read_index_stage(folder, 3, file));
  versions.base = take(read_index_stage(folder, 1, file));
  versions.merged = take(read_merged_side(folder, file));
  // The lock does not stop git commands run elsewhere. If the merge moved on during the reads,
  // this second check fails and the mixed sides are dropped.
  QZ_TRY_VOID(verify_merge_proof(folder, expected));
  versions.ours_label = git_stdout_trimmed(folder, {"symbolic-ref", "-q", "--short", "HEAD"}).value_or("Yours");
  versions.theirs_label = theirs_label(folder);
  return versions;
}

}  // namespace qz::git
