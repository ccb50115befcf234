/*
 * Runs the two project folder reads on the blocking pool and hands their results back to the
 * awaiting coroutine. Arguments are taken by value and moved into the job, so the work never
 * refers to the caller's strings.
 */
#include "commands/git/git_file_commands.hpp"

#include "core/runtime/blocking_pool.hpp"

namespace qz::commands {

boost::asio::awaitable<Result<std::vector<git::ProjectDirectoryEntry>, std::string>> read_project_directory(
    std::string root_path, std::string relative_path, std::optional<std::string> base_tree_sha) {
  auto job = [root = std::move(root_path), relative = std::move(relative_path), base = std::move(base_tree_sha)] {
    return git::read_project_directory(root, relative, base);
  };
  auto listed = co_await rt::run_blocking(std::move(job));
  // Two results are nested. This one fails if the pool's task did, while an error from the
  // directory read itself is returned below without the prefix.
  if (!listed.has_value()) co_return fail("Project directory task failed: " + listed.error().display());
  co_return std::move(*listed);
}

boost::asio::awaitable<Result<git::ProjectFileIndex, std::string>> read_project_file_index(std::string root_path,
                                                                                           std::uint64_t limit) {
  auto job = [root = std::move(root_path), limit] { return git::read_project_file_index(root, limit); };
  auto index = co_await rt::run_blocking(std::move(job));
  if (!index.has_value()) co_return fail("Project file index task failed: " + index.error().display());
  co_return std::move(*index);
}

}  // namespace qz::commands
