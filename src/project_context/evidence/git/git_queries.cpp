/*
 * Asks git single questions and turns each failed run into an empty optional, so a caller cannot
 * tell a missing git from a non-zero exit. The trimmed query is built on the raw read with the
 * query limit, while the operation check starts no process and only looks for marker files.
 */
#include "project_context/evidence/git/git_queries.hpp"

#include <algorithm>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/runner/git_runner.hpp"

namespace qz::project_context {


std::optional<std::string> run_git_read(const std::filesystem::path& root, std::vector<std::string> args,
                                        std::chrono::milliseconds limit, const GitQueryOptions& options) {
  git::GitCommand command{.folder = root, .args = std::move(args)};
  command.program = options.program;
  auto run = git::run_contained_git(command, limit);
  if (!run.has_value() || run->exit_code != 0) return std::nullopt;
  return std::move(run->out);
}

std::optional<std::string> run_git_query(const std::filesystem::path& root, std::vector<std::string> args,
                                         const GitQueryOptions& options) {
  auto out = run_git_read(root, std::move(args), options.query_limit, options);
  if (!out) return std::nullopt;
  const auto text = to_valid_utf8(*out);
  const auto trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> detect_git_operation(const std::filesystem::path& git_dir) {
  std::error_code error;
  // The error code overload does not throw; a marker that cannot be checked counts as absent.
  auto exists = [&](const char* name) { return std::filesystem::exists(git_dir / name, error); };
  // The first match wins, so a folder holding both "rebase-merge" and "CHERRY_PICK_HEAD" reports
  // "rebase".
  if (exists("rebase-merge") || exists("rebase-apply") || exists("REBASE_HEAD")) return "rebase";
  if (exists("MERGE_HEAD")) return "merge";
  if (exists("CHERRY_PICK_HEAD")) return "cherry_pick";
  if (exists("REVERT_HEAD")) return "revert";
  if (exists("BISECT_LOG")) return "bisect";
  return std::nullopt;
}

}  // namespace qz::project_context
