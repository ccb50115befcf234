/*
 * Takes the repository guard, looks up the CLI path and passes both to the contained runner;
 * failing either step returns before a process starts.
 */
#include "composer/oneshot_command.hpp"

#include "agents/claude_code/cli_cache.hpp"
#include "merge_integration/repository_mutation_guard.hpp"

namespace qz::composer {

boost::asio::awaitable<Result<agents::OneshotCommandOutput, std::string>> run_oneshot_command(
    storage::Database& database, agents::claude_code::ClaudeCliCache& claude_cli, std::string project_path,
    std::vector<std::string> args) {
  // A copy, because the path itself is moved into the spec later.
  std::vector<std::string> paths{project_path};
  auto guard = co_await merge_integration::await_repository_mutation_guard(&database, std::move(paths));
  if (!guard.has_value()) co_return fail(std::move(guard).error());
  auto binary = co_await claude_cli.binary_path();
  if (!binary) co_return fail(std::string("Claude binary not found"));
  // The guard moves into the spec, so it is owned by the run and not by this function.
  agents::OneshotCommandSpec spec{.repository_guard = std::move(*guard),
                                  .program = std::move(*binary),
                                  .args = std::move(args),
                                  .working_dir = std::move(project_path),
                                  .timeout = kOneshotCommandTimeout};
  co_return co_await agents::run_contained_oneshot(std::move(spec));
}

}  // namespace qz::composer
