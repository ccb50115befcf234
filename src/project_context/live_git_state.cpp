/*
 * Asks git up to three questions in turn: whether the folder is a work tree, then its branch, then
 * its commit. Each answer is cut to its first line or to nothing, so one failed lookup leaves the
 * other intact.
 */
#include "project_context/live_git_state.hpp"

#include "git/runner/git_runner.hpp"

namespace qz::project_context {

namespace {

std::optional<std::string> first_line(const std::string& folder, std::vector<std::string> args,
                                      std::chrono::milliseconds limit, bool& ran) {
  auto run = git::run_contained_git({.folder = folder, .args = std::move(args)}, limit);
  if (!run.has_value()) return std::nullopt;
  ran = true;
  if (run->exit_code != 0) return std::nullopt;
  std::string line = run->out.substr(0, run->out.find('\n'));
  if (line.empty()) return std::nullopt;
  return line;
}

}  // namespace

LiveGitHead read_live_git_head(const std::string& workspace_path, std::chrono::milliseconds limit) {
  LiveGitHead state;
  bool ran = false;
  auto inside = first_line(workspace_path, {"rev-parse", "--is-inside-work-tree"}, limit, ran);
  // Inside a .git folder git succeeds but prints "false", so the text is tested too.
  if (!inside || *inside != "true") return state;
  state.is_git = true;
  state.branch = first_line(workspace_path, {"symbolic-ref", "-q", "--short", "HEAD"}, limit, ran);
  state.head = first_line(workspace_path, {"rev-parse", "-q", "--verify", "HEAD^{commit}"}, limit, ran);
  return state;
}

}  // namespace qz::project_context
