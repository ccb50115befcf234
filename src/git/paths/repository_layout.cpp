#include "git/paths/repository_layout.hpp"

#include <string_view>
#include <vector>

#include "git/runner/git_runner.hpp"

namespace qz::git {

std::optional<RepositoryLayout> discover_work_tree(const std::filesystem::path& folder) {
  auto run = run_contained_git({.folder = folder,
                                .args = {"rev-parse", "--is-inside-work-tree", "--path-format=absolute",
                                         "--show-toplevel", "--git-common-dir", "--absolute-git-dir", "--git-path",
                                         "index", "--show-prefix"}},
                               kGitReadLimit);
  if (!run.has_value() || run->exit_code != 0) return std::nullopt;
  // One answer a line, in the order asked; the prefix line is empty at the top.
  std::vector<std::string_view> lines;
  std::string_view rest = run->out;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    lines.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (lines.size() < 5 || lines[0] != "true") return std::nullopt;
  for (std::size_t i = 1; i < 5; ++i) {
    if (lines[i].empty()) return std::nullopt;
  }
  return RepositoryLayout{.top_level = std::string(lines[1]),
                          .common_dir = std::string(lines[2]),
                          .git_dir = std::string(lines[3]),
                          .index_file = std::string(lines[4]),
                          .prefix = lines.size() > 5 ? std::string(lines[5]) : std::string()};
}

}  // namespace qz::git
