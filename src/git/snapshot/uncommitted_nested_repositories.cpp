#include "git/snapshot/uncommitted_nested_repositories.hpp"

#include "core/white_space.hpp"
#include "git/digest/sha256_digest.hpp"
#include "git/paths/repository_layout.hpp"
#include "git/runner/git_runner.hpp"
#include "git/snapshot/head_tree_index.hpp"

namespace qz::git {
namespace uncommitted_nested_repositories_detail {

// The length of the object ids of the repository at `folder`; nothing when
// git cannot say.
std::optional<std::size_t> object_id_length(const std::filesystem::path& folder) {
  const auto format =
      run_contained_git({.folder = folder, .args = {"rev-parse", "--show-object-format"}}, kGitReadLimit);
  if (!format.has_value() || format->exit_code != 0) return std::nullopt;
  return trim_white_space(format->out) == "sha256" ? 64 : 40;
}

}  // namespace uncommitted_nested_repositories_detail

std::optional<std::vector<UncommittedNestedRepository>> read_uncommitted_nested_repositories(
    const std::filesystem::path& top_level, std::string_view status_output) {
  std::vector<UncommittedNestedRepository> found;
  std::optional<std::size_t> id_length;
  while (!status_output.empty()) {
    const auto end = status_output.find('\0');
    const std::string_view record = status_output.substr(0, end);
    status_output.remove_prefix(end == std::string_view::npos ? status_output.size() : end + 1);
    // With every untracked file listed, only a nested repository is listed
    // as a folder.
    if (!record.starts_with("? ") || !record.ends_with('/') || record.size() < 4) continue;
    std::string path(record.substr(2, record.size() - 3));
    const auto folder = (top_level / path).lexically_normal();
    // A folder whose ".git" git does not take for a repository of its own
    // is left to "git add", which then answers for it.
    const auto own = discover_work_tree(folder);
    if (!own || own->top_level.lexically_normal() != folder) continue;
    const auto head =
        run_contained_git({.folder = folder, .args = {"rev-parse", "--verify", "--quiet", "HEAD"}}, kGitReadLimit);
    if (!head.has_value()) return std::nullopt;
    if (head->exit_code == 0) continue;  // "git add" records its HEAD commit
    auto tree = write_head_tree_index(folder, {"add", "-A"});
    if (!tree) return std::nullopt;
    // A nested repository of the other object format gives an id the outer
    // index cannot hold: the entry then holds one of the outer length made
    // from it.
    if (!id_length) id_length = uncommitted_nested_repositories_detail::object_id_length(top_level);
    if (!id_length) return std::nullopt;
    if (tree->size() != *id_length) tree = Sha256Digest().update(*tree).hex().substr(0, *id_length);
    found.push_back(UncommittedNestedRepository{.path = std::move(path), .tree = std::move(*tree)});
  }
  return found;
}

}  // namespace qz::git
