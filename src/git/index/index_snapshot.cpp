/*
 * Asks git where its index lives, then reads that file either with its modification time, for a
 * snapshot, or as bytes alone, for a later comparison. Both reads treat a missing file as a
 * success without bytes and refuse a link at the index; other errors become failure text. The
 * snapshot takes time and bytes from one descriptor, while the live read goes by path.
 */
#include "git/index/index_snapshot.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/core.h>

#include "git/runner/git_wrappers.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::git {
namespace index_snapshot_detail {

constexpr std::string_view kSnapshotFailed = "Couldn't safely prepare the commit.";

// The file's bytes, nothing when it is missing, or the read error.
Result<std::optional<std::string>, fs::FileError> read_index_bytes(const std::filesystem::path& index_path) {
  auto bytes = fs::read_file(index_path, {.no_follow = true});
  if (bytes.has_value()) return std::optional<std::string>(std::move(*bytes));
  if (bytes.error().os_code() == ENOENT) return std::optional<std::string>();
  return fail(std::move(bytes).error());
}

struct DatedIndex {
  std::optional<std::string> bytes;
  std::optional<fs::FileTime> modified;
};

// The bytes and the time of one file: git replaces the index by renaming a
// new file over it, so what one descriptor reads belongs to its own time.
Result<DatedIndex, fs::FileError> read_dated_index(const std::filesystem::path& index_path) {
  auto fd = fs::open_no_follow(index_path, O_RDONLY);
  if (!fd.has_value()) {
    if (fd.error().os_code() == ENOENT) return DatedIndex{};
    return fail(std::move(fd).error());
  }
  // The time is taken before the bytes: if the file were written in place between the two steps,
  // the older time would be kept, which makes git re-read entries instead of trusting them.
  struct stat info{};
  if (::fstat(fd->get(), &info) != 0) return fail(fs::file_error_from_errno("cannot read", index_path, errno));
  auto bytes = fs::read_all(fd->get());
  if (!bytes.has_value()) return fail(fs::FileError{"cannot read", index_path, std::move(bytes).error()});
  return DatedIndex{std::move(*bytes), fs::FileTime::of(info.st_mtim)};
}

}  // namespace index_snapshot_detail

Result<IndexSnapshot, GitOpError> snapshot_git_index(const std::filesystem::path& repo) {
  using namespace index_snapshot_detail;
  const GitTextOutput located = run_git_text(repo, {"rev-parse", "--git-path", "index"});
  // An empty answer would turn the path below into the repository folder itself, so it fails even
  // when git succeeded.
  if (!located.success || located.stdout_text.empty()) {
    return fail(GitOpError{GitOpErrorKind::kUnknown, std::string(kSnapshotFailed), located.stderr_text});
  }
  std::filesystem::path index_path(located.stdout_text);
  // For repo `/a/b` the answer `.git/index` becomes `/a/b/.git/index`; an absolute answer is kept.
  if (index_path.is_relative()) index_path = repo / index_path;

  auto dated = read_dated_index(index_path);
  if (!dated.has_value()) {
    return fail(GitOpError{GitOpErrorKind::kUnknown, std::string(kSnapshotFailed),
                           fmt::format("Couldn't snapshot the Git index: {}", dated.error().io.display())});
  }
  return IndexSnapshot{std::move(index_path), std::move(dated->bytes), dated->modified};
}

Result<std::optional<std::string>, std::string> read_live_index(const std::filesystem::path& index_path) {
  auto bytes = index_snapshot_detail::read_index_bytes(index_path);
  if (!bytes.has_value()) return fail(fmt::format("Couldn't read the Git index: {}", bytes.error().io.display()));
  return std::move(*bytes);
}

}  // namespace qz::git
