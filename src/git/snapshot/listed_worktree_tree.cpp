#include "git/snapshot/listed_worktree_tree.hpp"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "core/ids/ids.hpp"
#include "core/white_space.hpp"
#include "git/runner/git_runner.hpp"
#include "git/snapshot/index_seed_cache.hpp"
#include "git/snapshot/listed_tree_cache.hpp"
#include "git/snapshot/private_index_copy.hpp"
#include "git/snapshot/private_temp_folder.hpp"
#include "platform/fs/read_file.hpp"

namespace qz::git {
namespace listed_worktree_tree_detail {

// Paths a run is given on its command line, at most this many bytes a run
// and this many runs; a longer listing is left to the full snapshot.
constexpr std::size_t kPathBytesPerRun = 128 * 1024;
constexpr std::size_t kMostPathRuns = 8;

struct ListedPaths {
  std::vector<std::string> from_work_tree;  // every listed path
  std::vector<std::string> not_in_head;     // listed paths HEAD lacks that the index has
  bool covered = true;
};

// The space-separated field `index` of a record, or nothing.
std::optional<std::string_view> field_at(std::string_view record, std::size_t index) {
  for (std::size_t i = 0; i < index; ++i) {
    const auto space = record.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    record.remove_prefix(space + 1);
  }
  return record.substr(0, record.find(' '));
}

// The last field of a record of `count` fields (a path, which may hold spaces).
std::optional<std::string_view> path_field(std::string_view record, std::size_t count) {
  for (std::size_t i = 0; i + 1 < count; ++i) {
    const auto space = record.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    record.remove_prefix(space + 1);
  }
  return record;
}

ListedPaths listed_paths(std::string_view output) {
  std::vector<std::string_view> records;
  while (!output.empty()) {
    const auto end = output.find('\0');
    records.push_back(output.substr(0, end));
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  ListedPaths listed;
  for (std::size_t i = 0; i < records.size() && listed.covered; ++i) {
    const std::string_view record = records[i];
    if (record.starts_with("# ") || record.starts_with("! ")) continue;
    if (record.starts_with("1 ") || record.starts_with("2 ")) {
      const bool renamed = record.starts_with("2 ");
      const auto submodule = field_at(record, 2);
      const auto head_mode = field_at(record, 3);
      const auto path = path_field(record, renamed ? 10 : 9);
      // "N..." is a plain entry; "S..." a submodule.
      if (!submodule || !submodule->starts_with('N') || !head_mode || !path || (renamed && i + 1 >= records.size())) {
        listed.covered = false;
        break;
      }
      listed.from_work_tree.emplace_back(*path);
      // A rename's new path is never HEAD's; its source always is.
      if (renamed || *head_mode == "000000") listed.not_in_head.emplace_back(*path);
      if (renamed) listed.from_work_tree.emplace_back(records[++i]);
    } else if (record.starts_with("? ") && !record.ends_with('/') && record.size() > 2) {
      // A folder stands for a nested repository: "add -A" decides what it becomes.
      listed.from_work_tree.emplace_back(record.substr(2));
    } else if (!record.empty()) {
      listed.covered = false;  // unmerged, or a record of an unknown shape
    }
  }
  return listed;
}

struct PrivateIndex {
  const RepositoryLayout& layout;
  std::filesystem::path file;

  [[nodiscard]] std::optional<GitRunOutput> run(std::vector<std::string> args) const {
    auto result = run_contained_git(
        {.folder = layout.top_level, .args = std::move(args), .env = {"GIT_INDEX_FILE=" + file.string()}},
        kGitLongLimit);
    if (!result.has_value()) return std::nullopt;
    return std::move(*result);
  }

  // `git <command> -- <paths>` in runs of a bounded size; false when one fails.
  [[nodiscard]] bool run_for_paths(const std::vector<std::string>& command,
                                   const std::vector<std::string>& paths) const {
    std::size_t next = 0;
    for (std::size_t runs = 0; next < paths.size(); ++runs) {
      if (runs == kMostPathRuns) return false;
      std::vector<std::string> args = command;
      args.emplace_back("--");
      for (std::size_t bytes = 0; next < paths.size() && (bytes == 0 || bytes + paths[next].size() < kPathBytesPerRun);
           ++next) {
        bytes += paths[next].size() + 1;
        args.push_back(paths[next]);
      }
      auto done = run(std::move(args));
      if (!done || done->exit_code != 0) return false;
    }
    return true;
  }

  ~PrivateIndex() {
    ::unlink(file.c_str());
    ::unlink((file.string() + ".lock").c_str());
  }
};

// Those of `paths` (entries of the private index) that the ignore rules
// exclude; nothing when git cannot say.
std::optional<std::vector<std::string>> ignored_entries(const PrivateIndex& index,
                                                        const std::vector<std::string>& paths) {
  std::vector<std::string> ignored;
  for (std::size_t next = 0; next < paths.size();) {
    std::vector<std::string> args = {"--literal-pathspecs", "ls-files", "-z", "--cached", "--ignored",
                                     "--exclude-standard", "--"};
    for (std::size_t bytes = 0; next < paths.size() && (bytes == 0 || bytes + paths[next].size() < kPathBytesPerRun);
         ++next) {
      bytes += paths[next].size() + 1;
      args.push_back(paths[next]);
    }
    auto run = index.run(std::move(args));
    if (!run || run->exit_code != 0) return std::nullopt;
    std::string_view out = run->out;
    while (!out.empty()) {
      const auto end = out.find('\0');
      if (end != 0) ignored.emplace_back(out.substr(0, end));
      if (end == std::string_view::npos) break;
      out.remove_prefix(end + 1);
    }
  }
  return ignored;
}

// The private index starts as the live one's bytes and time; a checkout
// without an index file yet starts from none.
bool copy_live_index(const RepositoryLayout& layout, const std::filesystem::path& target) {
  const auto stamp = stamp_index_file(layout.index_file);
  if (!stamp) return !std::filesystem::exists(layout.index_file);
  auto bytes = fs::read_file(layout.index_file, {.no_follow = true});
  return bytes.has_value() && write_private_index(target, *bytes, stamp->modified.as_timespec());
}

}  // namespace listed_worktree_tree_detail

std::optional<std::string> write_listed_worktree_tree(const RepositoryLayout& layout, std::string_view status_output) {
  using namespace listed_worktree_tree_detail;
  ListedPaths listed = listed_paths(status_output);
  if (!listed.covered) return std::nullopt;
  // Which staged new paths the ignore rules drop can change without the
  // listing showing it (a new exclude file): such a listing is not kept.
  const auto key = listed.not_in_head.empty()
                       ? listed_tree_key(layout.top_level, layout.index_file, status_output, listed.from_work_tree)
                       : std::nullopt;
  if (key) {
    if (auto kept = find_listed_tree(*key)) return kept;
  }
  auto temp = private_git_temp_folder();
  if (!temp.has_value()) return std::nullopt;
  const PrivateIndex index{layout, *temp / ("quillarbor-snap-" + ids::new_uuid_v4() + ".index")};
  if (!copy_live_index(layout, index.file)) return std::nullopt;
  // Paths only the index has are what "add -A" would find untracked: those
  // the ignore rules exclude stay out.
  std::vector<std::string> dropped;
  if (!listed.not_in_head.empty()) {
    auto ignored = ignored_entries(index, listed.not_in_head);
    if (!ignored) return std::nullopt;
    dropped = std::move(*ignored);
    std::erase_if(listed.from_work_tree,
                  [&](const std::string& path) { return std::ranges::find(dropped, path) != dropped.end(); });
  }
  if (!index.run_for_paths({"update-index", "--force-remove"}, dropped) ||
      !index.run_for_paths({"update-index", "--add", "--remove", "--replace"}, listed.from_work_tree)) {
    return std::nullopt;
  }
  auto tree = index.run({"write-tree"});
  if (!tree || tree->exit_code != 0) return std::nullopt;
  std::string id(trim_white_space(tree->out));
  if (id.empty()) return std::nullopt;
  if (key) keep_listed_tree(*key, id);
  return id;
}

}  // namespace qz::git
