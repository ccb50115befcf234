#include "git/paths/repository_layout.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "core/sync/guarded.hpp"
#include "git/paths/dot_git_identity.hpp"
#include "git/paths/git_folder_file.hpp"
#include "git/runner/git_runner.hpp"

namespace qz::git {

namespace repository_layout_detail {

struct KeptLayout {
  fs::FileStamp dot_git;
  RepositoryLayout layout;
};

// Keyed by the canonical checkout path; at most kMaxLayouts.
constexpr std::size_t kMaxLayouts = 64;
sync::Guarded<std::map<std::string, KeptLayout>>& kept_layouts() {
  static auto* kept = new sync::Guarded<std::map<std::string, KeptLayout>>();
  return *kept;
}

bool is_folder(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<RepositoryLayout> ask_git(const std::filesystem::path& folder) {
  auto run = run_contained_git({.folder = folder,
                                .args = {"rev-parse", "--is-inside-work-tree", "--git-path", "index",
                                         "--path-format=absolute", "--show-toplevel", "--git-common-dir",
                                         "--absolute-git-dir", "--show-prefix"}},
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
  // The index as the git folder holds it, not what a link there names.
  auto index = git_folder_entry(folder, lines[1]);
  if (!index.has_value()) return std::nullopt;
  return RepositoryLayout{.top_level = std::string(lines[2]),
                          .common_dir = std::string(lines[3]),
                          .git_dir = std::string(lines[4]),
                          .index_file = std::move(*index),
                          .prefix = lines.size() > 5 ? std::string(lines[5]) : std::string()};
}

}  // namespace repository_layout_detail

std::optional<RepositoryLayout> discover_work_tree(const std::filesystem::path& folder) {
  using namespace repository_layout_detail;
  // A checkout's own root (with a ".git" entry) is kept while that entry
  // and the git folder stay; any other folder always asks git.
  std::error_code error;
  const auto canonical = std::filesystem::canonical(folder, error);
  const auto identity = error ? std::nullopt : dot_git_identity(canonical);
  if (identity) {
    auto kept = kept_layouts().lock();
    if (auto found = kept->find(canonical.native()); found != kept->end()) {
      if (found->second.dot_git == *identity && is_folder(found->second.layout.git_dir)) return found->second.layout;
      kept->erase(found);
    }
  }
  auto layout = ask_git(folder);
  if (layout && identity && layout->prefix.empty() && dot_git_identity(canonical) == identity) {
    auto kept = kept_layouts().lock();
    if (kept->size() >= kMaxLayouts) kept->clear();
    kept->insert_or_assign(canonical.native(), KeptLayout{.dot_git = *identity, .layout = *layout});
  }
  return layout;
}

}  // namespace qz::git
