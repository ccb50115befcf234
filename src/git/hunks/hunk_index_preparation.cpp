/*
 * Builds a new index by letting git apply one patch to a scratch index file seeded with the
 * snapshot's bytes. The order is fixed: seed the file, record its tree, apply the patch, record
 * the tree again, read the bytes back. git is handed paths rather than descriptors, so each file
 * is written and closed before git runs on it.
 */
#include "git/hunks/hunk_index_preparation.hpp"

#include <unistd.h>

#include <cerrno>
#include <optional>

#include <fmt/core.h>

#include "core/io_error.hpp"
#include "core/write_all.hpp"
#include "git/index/exclusive_temp_file.hpp"
#include "git/index/index_tree.hpp"
#include "git/snapshot/private_temp_folder.hpp"
#include "platform/fs/read_file.hpp"

namespace qz::git {
namespace hunk_index_preparation_detail {

// Runs `git apply --cached` with the patch written to a private file that
// is gone again when this returns.
Result<void, std::string> apply_patch_to_index(const std::filesystem::path& repo,
                                               const std::filesystem::path& private_index, std::string_view patch,
                                               bool reverse) {
  auto folder = private_git_temp_folder();
  if (!folder.has_value()) return fail(fmt::format("Couldn't create a temporary hunk patch: {}", folder.error()));
  auto patch_file = create_exclusive_temp_file(*folder, "quillarbor-hunk-", ".patch");
  if (!patch_file.has_value()) {
    return fail(fmt::format("Couldn't create a temporary hunk patch: {}", patch_file.error().io.display()));
  }
  // Declared right after the creation succeeded, so a failed write or a refused patch still
  // removes the file.
  const RemoveOnExit remove_patch(patch_file->path);
  if (auto written = write_all(patch_file->fd.get(), patch); !written.has_value()) {
    return fail(fmt::format("Couldn't write the temporary hunk patch: {}", written.error().display()));
  }
  patch_file->fd.reset();

  std::vector<std::string> args{"apply", "--cached"};
  // The same patch text serves both directions; git swaps its old and new sides, so the caller
  // never inverts it.
  if (reverse) args.emplace_back("--reverse");
  // --recount makes git work out the hunk's line counts itself instead of trusting the header.
  // "--" ends the options, so the patch path has to be added after it.
  for (const char* arg : {"--recount", "--whitespace=nowarn", "--"}) args.emplace_back(arg);
  args.push_back(patch_file->path.string());
  QZ_TRY(GitRunOutput applied, run_git_with_index_file(repo, private_index, std::move(args)));
  // A patch that git refuses shows up as an exit code, apart from the run failures that QZ_TRY
  // passes on.
  if (applied.exit_code != 0) return fail(git_failure_text(applied, "git apply --cached failed"));
  return {};
}

}  // namespace hunk_index_preparation_detail

Result<PreparedIndex, std::string> prepare_hunk_index(const std::filesystem::path& repo, const IndexSnapshot& snapshot,
                                                      std::string_view patch, bool reverse) {
  using namespace hunk_index_preparation_detail;
  if (!snapshot.index_path.has_parent_path()) return fail(std::string("The Git index path has no parent directory."));
  auto private_index = create_exclusive_temp_file(snapshot.index_path.parent_path(), "quillarbor-hunk-index-");
  if (!private_index.has_value()) {
    return fail(fmt::format("Couldn't create a temporary Git index: {}", private_index.error().io.display()));
  }
  const std::filesystem::path index_file = private_index->path;
  const RemoveOnExit remove_index(index_file);
  // A git stopped by its limit may leave its lock on the private index.
  const RemoveOnExit remove_index_lock(index_file.string() + ".lock");

  // Absent bytes mean there was no index file, which is not the same as an index of zero bytes.
  // The scratch file already exists by now, so it has to be unlinked in that case.
  if (snapshot.bytes.has_value()) {
    if (auto written = write_all(private_index->fd.get(), *snapshot.bytes); !written.has_value()) {
      return fail(fmt::format("Couldn't seed the temporary Git index: {}", written.error().display()));
    }
  } else if (::unlink(index_file.c_str()) != 0 && errno != ENOENT) {
    // Git starts from no index at all, as the repository does.
    return fail(fmt::format("Couldn't initialize an empty Git index: {}", IoError::from_errno(errno).display()));
  }
  private_index->fd.reset();

  PreparedIndex prepared;
  // Has to come before the patch: both trees are read from the same file, which the patch changes.
  QZ_TRY(prepared.base_tree, write_tree_from_index_file(repo, index_file));
  QZ_TRY_VOID(apply_patch_to_index(repo, index_file, patch, reverse));
  QZ_TRY(prepared.prepared_tree, write_tree_from_index_file(repo, index_file));
  // git replaces an index by renaming a new file over it, so the result is read by path; the
  // descriptor from the creation would have kept showing the old file.
  auto bytes = fs::read_file(index_file, {.no_follow = true});
  if (!bytes.has_value()) {
    return fail(fmt::format("Couldn't read the prepared Git index: {}", bytes.error().io.display()));
  }
  prepared.bytes = std::move(*bytes);
  return prepared;
}

}  // namespace qz::git
