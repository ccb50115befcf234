#include "git/snapshot/listed_worktree_tree.hpp"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string_view>
#include <vector>

#include "core/ids/ids.hpp"
#include "core/white_space.hpp"
#include "git/runner/git_runner.hpp"
#include "git/snapshot/index_seed_cache.hpp"
#include "git/snapshot/listed_index_cache.hpp"
#include "git/snapshot/listed_tree_cache.hpp"
#include "git/snapshot/private_index_copy.hpp"
#include "git/snapshot/private_temp_folder.hpp"
#include "platform/fs/file_stamp.hpp"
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

  // `git <args>` on the private index, or on the live one when `live`.
  [[nodiscard]] std::optional<GitRunOutput> run(std::vector<std::string> args, bool live = false) const {
    std::vector<std::string> env;
    if (!live) env.push_back("GIT_INDEX_FILE=" + file.string());
    auto result =
        run_contained_git({.folder = layout.top_level, .args = std::move(args), .env = std::move(env)}, kGitLongLimit);
    if (!result.has_value()) return std::nullopt;
    return std::move(*result);
  }

  // `git <command> -- <paths>` in runs of a bounded size, the first run
  // given `first_command` instead when there is one; false when one fails.
  [[nodiscard]] bool run_for_paths(const std::vector<std::string>& command, const std::vector<std::string>& paths,
                                   const std::vector<std::string>& first_command = {}) const {
    std::size_t next = 0;
    for (std::size_t runs = 0; next < paths.size(); ++runs) {
      if (runs == kMostPathRuns) return false;
      std::vector<std::string> args = runs == 0 && !first_command.empty() ? first_command : command;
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

// Those of `paths` (entries of the private index, or of the live one when
// `live`) that the ignore rules exclude; nothing when git cannot say.
std::optional<std::vector<std::string>> ignored_entries(const PrivateIndex& index,
                                                        const std::vector<std::string>& paths, bool live) {
  std::vector<std::string> ignored;
  for (std::size_t next = 0; next < paths.size();) {
    std::vector<std::string> args = {"--literal-pathspecs", "ls-files", "-z", "--cached", "--ignored",
                                     "--exclude-standard", "--"};
    for (std::size_t bytes = 0; next < paths.size() && (bytes == 0 || bytes + paths[next].size() < kPathBytesPerRun);
         ++next) {
      bytes += paths[next].size() + 1;
      args.push_back(paths[next]);
    }
    auto run = index.run(std::move(args), live);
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

PathStamps stamps_of(const RepositoryLayout& layout, const std::vector<std::string>& paths) {
  PathStamps stamps;
  for (const auto& path : paths) stamps.emplace(path, fs::stamp_entry(layout.top_level / path));
  return stamps;
}

bool stamp_settled(const std::optional<fs::FileStamp>& stamp, const struct timespec& now) {
  return !stamp || (file_time_settled(stamp->modified.as_timespec(), now) &&
                    file_time_settled(stamp->changed.as_timespec(), now));
}

// The paths of `kept` whose entries git must read again by content: those it
// could not vouch for, and those whose stat data moved since. Nothing when
// they would not fit one run: the live index is copied instead.
std::optional<std::vector<std::string>> suspect_paths(const RepositoryLayout& layout, const ListedIndex& kept) {
  std::vector<std::string> suspects;
  std::size_t bytes = 0;
  for (const auto& [path, stamp] : kept.stamps) {
    if (kept.unsettled.contains(path) || fs::stamp_entry(layout.top_level / path) != stamp) {
      suspects.push_back(path);
      bytes += path.size() + 3;
    }
  }
  if (bytes > kPathBytesPerRun) return std::nullopt;
  return suspects;
}

// Whether every blob the private index names is one git keeps or has just
// written: the entries not taken from the working tree are the live index's
// (`live` named it when the index was started from it or from one kept for
// it), and each one taken from the working tree is either still the live
// index's entry (update-index leaves an entry whose stat data matches, and
// rehashes a racily clean one) or was hashed by update-index, which wrote
// its blob. That holds for an index copied from the live one (`from_live`);
// one started from a kept index holds entries written by an earlier run, so
// there each path taken from the working tree must have been read again by
// content (a suspect). write-tree would otherwise look each entry of every
// folder it rebuilds up in the object store, a stat of a loose object
// apiece, only to find them all there.
bool every_blob_known_present(const std::optional<IndexFileMark>& live, bool from_live,
                              const std::vector<std::string>& refreshed, const std::vector<std::string>& suspects) {
  if (!live) return false;
  if (from_live) return true;
  const std::set<std::string_view> read_again(suspects.begin(), suspects.end());
  return std::ranges::all_of(refreshed, [&](const std::string& path) { return read_again.contains(path); });
}

// The private index `index`, started from the live index with mark `live`
// (`from_live`) or from a kept one made of it, without `dropped`, with
// `next.refreshed` taken from the working tree (`suspects` read again by
// content), then its tree. The index is kept to start the next listing of
// the checkout while the live index keeps that mark.
std::optional<std::string> refresh_and_write_tree(const PrivateIndex& index, const std::optional<IndexFileMark>& live,
                                                  bool from_live, ListedIndex next,
                                                  const std::vector<std::string>& dropped,
                                                  const std::vector<std::string>& suspects) {
  const std::vector<std::string> update = {"update-index", "--add", "--remove", "--replace"};
  std::vector<std::string> first_update;
  if (!suspects.empty()) {
    // Removed first, so that git hashes them afresh: "./" keeps a name from
    // reading as an option.
    first_update = {"update-index", "--force-remove"};
    for (const auto& path : suspects) first_update.push_back("./" + path);
    first_update.emplace_back("--no-force-remove");
    first_update.insert(first_update.end(), update.begin() + 1, update.end());
  }
  struct timespec read_from {};
  ::clock_gettime(CLOCK_REALTIME, &read_from);
  const PathStamps before = stamps_of(index.layout, next.refreshed);
  if (!index.run_for_paths({"update-index", "--force-remove"}, dropped) ||
      !index.run_for_paths(update, next.refreshed, first_update)) {
    return std::nullopt;
  }
  auto tree = index.run(every_blob_known_present(live, from_live, next.refreshed, suspects)
                            ? std::vector<std::string>{"write-tree", "--missing-ok"}
                            : std::vector<std::string>{"write-tree"});
  if (!tree || tree->exit_code != 0) return std::nullopt;
  std::string id(trim_white_space(tree->out));
  if (id.empty()) return std::nullopt;
  if (!live) return id;
  next.stamps = stamps_of(index.layout, next.refreshed);
  for (const auto& [path, stamp] : next.stamps) {
    if (before.at(path) != stamp || !stamp_settled(stamp, read_from)) next.unsettled.insert(path);
  }
  auto bytes = fs::read_file(index.file, {.no_follow = true});
  if (bytes.has_value() && mark_index_file(index.layout.index_file) == live) {
    next.bytes = std::move(*bytes);
    // Every path it took from the working tree is vouched for by its stat
    // data or read again: it needs the live index's date no more.
    next.modified = read_from;
    keep_listed_index(index.layout.top_level, *live, std::move(next));
  }
  return id;
}

PrivateIndex new_private_index(const RepositoryLayout& layout, const std::filesystem::path& temp) {
  return PrivateIndex{layout, temp / ("quillarbor-snap-" + ids::new_uuid_v4() + ".index")};
}

}  // namespace listed_worktree_tree_detail

std::optional<ListedTreeAhead> write_listed_worktree_tree_ahead(const RepositoryLayout& layout) {
  using namespace listed_worktree_tree_detail;
  auto live = mark_index_file(layout.index_file);
  if (!live) return std::nullopt;
  const auto kept = find_listed_index(layout.top_level, *live);
  // Which staged new paths stay out only the listing can tell; with nothing
  // moved since the kept index there is nothing to make ahead.
  if (!kept || kept->dropped_staged_new) return std::nullopt;
  const auto suspects = suspect_paths(layout, *kept);
  if (!suspects || suspects->empty()) return std::nullopt;
  auto temp = private_git_temp_folder();
  if (!temp.has_value()) return std::nullopt;
  const PrivateIndex index = new_private_index(layout, *temp);
  if (!write_private_index(index.file, kept->bytes, kept->modified)) return std::nullopt;
  ListedIndex next{.refreshed = kept->refreshed, .touched = kept->touched};
  auto tree = refresh_and_write_tree(index, live, false, std::move(next), {}, *suspects);
  if (!tree) return std::nullopt;
  return ListedTreeAhead{.live = std::move(*live), .touched = kept->touched, .tree = std::move(*tree)};
}

std::optional<std::string> write_listed_worktree_tree(const RepositoryLayout& layout, std::string_view status_output,
                                                      const std::optional<ListedTreeAhead>& ahead) {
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
  std::set<std::string> touched(listed.from_work_tree.begin(), listed.from_work_tree.end());
  const auto live = mark_index_file(layout.index_file);
  // The tree made beside the status holds when this listing takes the same
  // paths from the working tree, drops none, and the live index is the one
  // it started from.
  if (ahead && listed.not_in_head.empty() && ahead->touched == touched && live == ahead->live) {
    if (key) keep_listed_tree(*key, ahead->tree);
    return ahead->tree;
  }
  auto temp = private_git_temp_folder();
  if (!temp.has_value()) return std::nullopt;
  const PrivateIndex index = new_private_index(layout, *temp);
  auto kept = live ? find_listed_index(layout.top_level, *live) : nullptr;
  auto suspects = kept ? suspect_paths(layout, *kept) : std::nullopt;
  if (!suspects || !std::ranges::includes(touched, kept->touched)) kept = nullptr;
  if (kept ? !write_private_index(index.file, kept->bytes, kept->modified) : !copy_live_index(layout, index.file)) {
    return std::nullopt;
  }
  // Paths only the index has are what "add -A" would find untracked: those
  // the ignore rules exclude stay out. A kept index lacks those it dropped
  // before; the live one has them all.
  std::vector<std::string> dropped;
  if (!listed.not_in_head.empty()) {
    auto ignored = ignored_entries(index, listed.not_in_head, kept != nullptr);
    if (!ignored) return std::nullopt;
    dropped = std::move(*ignored);
    std::erase_if(listed.from_work_tree,
                  [&](const std::string& path) { return std::ranges::find(dropped, path) != dropped.end(); });
  }
  ListedIndex next{.refreshed = std::move(listed.from_work_tree),
                   .touched = std::move(touched),
                   .dropped_staged_new = !listed.not_in_head.empty()};
  // From a kept index, git reads by content its suspect paths and the paths
  // new to the listing, whose entries are the live index's under a later
  // date.
  std::vector<std::string> reread;
  if (kept) {
    reread = std::move(*suspects);
    for (const auto& path : next.refreshed) {
      if (!kept->stamps.contains(path)) reread.push_back(path);
    }
    std::erase_if(reread, [&](const std::string& path) { return std::ranges::find(dropped, path) != dropped.end(); });
  }
  auto id = refresh_and_write_tree(index, live, kept == nullptr, std::move(next), dropped, reread);
  if (id && key) keep_listed_tree(*key, *id);
  return id;
}

}  // namespace qz::git
