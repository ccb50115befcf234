/*
 * Asks git a fixed series of short questions. Once the folder is known to be a work tree, each
 * answer may be missing without affecting the others.
 */
#include "monitor/repository_probe.hpp"

#include "core/white_space.hpp"
#include "git/runner/git_runner.hpp"
#include "monitor/utf8_text.hpp"

namespace qz::monitor {

std::optional<std::string> run_monitor_git(const std::filesystem::path& folder, std::vector<std::string> args) {
  // The run starts in the folder, which is what "git -C <folder>" means.
  auto ran = git::run_contained_git({.folder = folder, .args = std::move(args)}, git::kGitReadLimit);
  if (!ran || ran->exit_code != 0) return std::nullopt;
  std::string text(trim_white_space(to_valid_utf8(ran->out)));
  if (text.empty()) return std::nullopt;
  return text;
}

GitCheckResult check_monitor_repo(const std::filesystem::path& folder) {
  GitCheckResult result;
  // The text is compared because inside a .git directory git prints "false" and still exits with
  // 0; no answer also differs from "true".
  if (run_monitor_git(folder, {"rev-parse", "--is-inside-work-tree"}) != "true") return result;
  result.is_repo = true;
  result.remote_url = run_monitor_git(folder, {"remote", "get-url", "origin"});
  // Git fails here when origin's HEAD is not recorded locally, which leaves the default branch
  // unset. "origin/main" becomes "main".
  if (auto branch = run_monitor_git(folder, {"symbolic-ref", "--short", "refs/remotes/origin/HEAD"})) {
    std::string_view name = *branch;
    while (name.starts_with("origin/")) name.remove_prefix(7);
    result.default_branch = std::string(name);
  }
  result.current_branch = run_monitor_git(folder, {"rev-parse", "--abbrev-ref", "HEAD"});
  return result;
}

}  // namespace qz::monitor
