#include "git/snapshot/head_tree_index.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "core/ids/ids.hpp"
#include "core/white_space.hpp"
#include "core/write_all.hpp"
#include "git/paths/checkout_git_file.hpp"
#include "git/runner/git_runner.hpp"
#include "git/snapshot/private_temp_folder.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::git {
namespace head_tree_index_detail {

struct PrivateIndexRun {
  std::filesystem::path folder;
  std::string env;

  [[nodiscard]] std::optional<std::string> run(std::vector<std::string> args, std::chrono::milliseconds limit) const {
    auto result = run_contained_git({.folder = folder, .args = std::move(args), .env = {env}}, limit);
    if (!result.has_value() || result->exit_code != 0) return std::nullopt;
    return std::string(trim_white_space(result->out));
  }
};

std::optional<std::filesystem::path> live_index_path(const std::filesystem::path& folder) {
  auto path = locate_checkout_git_file(folder, "index");
  if (!path.has_value()) return std::nullopt;
  return std::move(*path);
}

// Copies the live index into a new file at `target`; false when there is
// no live index to copy (a fresh repository) or the copy failed.
bool seed_from_live_index(const std::filesystem::path& folder, const std::filesystem::path& target) {
  const auto live = live_index_path(folder);
  if (!live) return false;
  auto bytes = fs::read_file(*live, {.no_follow = true});
  if (!bytes.has_value()) return false;
  auto out = fs::open_no_follow(target, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!out.has_value()) return false;
  if (!write_all(out->get(), *bytes).has_value()) {
    ::unlink(target.c_str());
    return false;
  }
  return true;
}

}  // namespace head_tree_index_detail

std::optional<std::string> write_head_tree_index(const std::filesystem::path& folder,
                                                 const std::vector<std::string>& args) {
  using namespace head_tree_index_detail;
  auto temp = private_git_temp_folder();
  if (!temp.has_value()) return std::nullopt;
  const std::filesystem::path index = *temp / ("quillarbor-snap-" + ids::new_uuid_v4() + ".index");
  const PrivateIndexRun git{folder, "GIT_INDEX_FILE=" + index.string()};

  // Without a usable live index (none yet, or one with unmerged entries)
  // the private index is read from HEAD afresh; a repository without
  // commits keeps it empty.
  if (!seed_from_live_index(folder, index) || !git.run({"read-tree", "-m", "HEAD"}, kGitReadLimit)) {
    ::unlink(index.c_str());
    (void)git.run({"read-tree", "HEAD"}, kGitReadLimit);
  }
  std::optional<std::string> tree;
  if (git.run(args, kGitLongLimit)) tree = git.run({"write-tree"}, kGitReadLimit);
  ::unlink(index.c_str());
  ::unlink((index.string() + ".lock").c_str());
  if (tree && tree->empty()) return std::nullopt;
  return tree;
}

}  // namespace qz::git
