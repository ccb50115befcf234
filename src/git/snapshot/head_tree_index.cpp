#include "git/snapshot/head_tree_index.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/ids/ids.hpp"
#include "core/white_space.hpp"
#include "git/paths/checkout_git_file.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/repository_programs.hpp"
#include "git/snapshot/index_seed_cache.hpp"
#include "git/snapshot/listed_worktree_tree.hpp"
#include "git/snapshot/private_index_copy.hpp"
#include "git/snapshot/private_temp_folder.hpp"
#include "git/snapshot/uncommitted_nested_repositories.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::git {
namespace head_tree_index_detail {

struct PrivateIndexRun {
  std::filesystem::path folder;
  std::string env;
  RepositoryPrograms programs;

  [[nodiscard]] std::optional<std::string> run(std::vector<std::string> args, std::chrono::milliseconds limit) const {
    auto result = run_contained_git(
        {.folder = folder, .args = std::move(args), .env = {env}, .repository_programs = programs}, limit);
    if (!result.has_value() || result->exit_code != 0) return std::nullopt;
    return std::string(trim_white_space(result->out));
  }
};

struct LiveIndex {
  std::filesystem::path path;
  fs::FileStamp stamp;
};

std::optional<LiveIndex> stamped_live_index(const std::filesystem::path& folder) {
  auto path = locate_checkout_git_file(folder, "index");
  if (!path.has_value()) return std::nullopt;
  const auto stamp = stamp_index_file(*path);
  if (!stamp) return std::nullopt;
  return LiveIndex{std::move(*path), *stamp};
}

// Starts the private index at `target` from the seed kept for the live
// index, else from a copy of the live index itself (its stamp was taken
// before its bytes were read, so an index replaced in between only makes
// more entries look racy). False when there is no live index (a fresh
// repository) or the copy failed; `kept` tells which seed was used.
bool seed_private_index(const LiveIndex& live, const std::filesystem::path& target, bool& kept) {
  if (const auto seed = find_index_seed(live.path, live.stamp)) {
    kept = true;
    return write_private_index(target, seed->bytes, seed->modified);
  }
  kept = false;
  auto bytes = fs::read_file(live.path, {.no_follow = true});
  return bytes.has_value() && write_private_index(target, *bytes, live.stamp.modified.as_timespec());
}

// The private index git just brought to HEAD, kept to seed the next
// snapshots while the live index is still the one it came from. One written
// in the same second as the live index would leave the same entries to be
// checked again, so it is not kept.
void keep_checked_seed(const LiveIndex& live, const std::filesystem::path& index) {
  const auto stamp = stamp_index_file(index);
  if (!stamp || stamp->modified.seconds <= live.stamp.modified.seconds) return;
  auto bytes = fs::read_file(index, {.no_follow = true});
  if (!bytes.has_value() || stamp_index_file(live.path) != live.stamp) return;
  keep_index_seed(live.path, live.stamp,
                  IndexSeed{.bytes = std::move(*bytes), .modified = stamp->modified.as_timespec()});
}


// Whether `args` stage the whole working tree, so that the private index
// they leave names every file as it is now.
bool adds_whole_tree(const std::vector<std::string>& args) { return args == std::vector<std::string>{"add", "-A"}; }

// The private index a whole-tree "add -A" through the filters just wrote,
// kept to start the next one while the live index and HEAD are the same
// (index_seed_cache.hpp).
void keep_filtered_seed(const LiveIndex& live, const std::string& head, const std::filesystem::path& index) {
  const auto stamp = stamp_index_file(index);
  if (!stamp) return;
  auto bytes = fs::read_file(index, {.no_follow = true});
  if (!bytes.has_value() || stamp_index_file(index) != stamp || stamp_index_file(live.path) != live.stamp) return;
  keep_filtered_index_seed(live.path, live.stamp, head,
                           IndexSeed{.bytes = std::move(*bytes), .modified = stamp->modified.as_timespec()});
}

// A command line's worth of paths for one git run.
constexpr std::size_t kMostPathsPerRun = 2000;

// The NUL-ended names in `output`.
std::vector<std::string> nul_ended_names(std::string_view output) {
  std::vector<std::string> names;
  while (!output.empty()) {
    const auto end = output.find('\0');
    if (const auto name = output.substr(0, end); !name.empty()) names.emplace_back(name);
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return names;
}

// The private index, started from what a filtered snapshot wrote, made to
// stage what one brought to HEAD would: a path that snapshot took from the
// working tree as a new file and that the ignore rules now leave out goes
// (as a tracked path it would stay in "add -A"), and one it found deleted
// comes back as HEAD has it (so a tracked file that is there again is
// taken again, ignored or not). False when git fails or there are more
// such paths than one run takes.
bool stage_as_from_head(const PrivateIndexRun& git, const std::string& head) {
  const auto layout = discover_work_tree(git.folder);
  if (!layout) return false;
  auto changed = run_contained_git({.folder = layout->top_level,
                                    .args = {"diff-index", "--cached", "-z", "--no-renames", "--no-relative",
                                             "--diff-filter=AD", head, "--"},
                                    .env = {git.env}},
                                   kGitReadLimit);
  if (!changed.has_value() || changed->exit_code != 0) return false;
  // Records of ":<HEAD's mode> <index mode> <HEAD's id> <index id> <A|D>"
  // and the path, each ended by a NUL.
  std::vector<std::string> restore = {"update-index", "--add", "--replace"};
  std::vector<std::string> added = {"-c", "core.quotePath=false", "check-ignore", "--no-index", "--"};
  const std::size_t fixed = added.size();
  const auto records = nul_ended_names(changed->out);
  if (records.size() % 2 != 0 || records.size() / 2 > kMostPathsPerRun) return false;
  for (std::size_t at = 0; at < records.size(); at += 2) {
    const auto fields = split_white_space(records[at]);
    if (fields.size() != 5 || !fields[0].starts_with(':')) return false;
    if (fields[4] == "A") {
      added.push_back(records[at + 1]);
    } else {
      restore.emplace_back("--cacheinfo");
      restore.push_back(fmt::format("{},{},{}", fields[0].substr(1), fields[2], records[at + 1]));
    }
  }
  const PrivateIndexRun at_top{layout->top_level, git.env, git.programs};
  if (restore.size() > 3 && !at_top.run(std::move(restore), kGitReadLimit)) return false;
  if (added.size() == fixed) return true;
  // check-ignore names the ignored ones a line each (a name it must quote
  // leaves the snapshot to start from HEAD), and answers 1 for none.
  auto ignored = run_contained_git({.folder = layout->top_level, .args = std::move(added), .env = {git.env}},
                                   kGitReadLimit);
  if (!ignored.has_value() || (ignored->exit_code != 0 && ignored->exit_code != 1)) return false;
  std::vector<std::string> remove = {"update-index", "--force-remove", "--"};
  std::string_view lines = ignored->out;
  while (!lines.empty()) {
    const auto end = lines.find('\n');
    const std::string_view path = lines.substr(0, end);
    if (path.starts_with('"')) return false;
    if (!path.empty()) remove.emplace_back(path);
    if (end == std::string_view::npos) break;
    lines.remove_prefix(end + 1);
  }
  return remove.size() == 3 || at_top.run(std::move(remove), kGitReadLimit).has_value();
}

// Dates the private index a second past now, before "write-tree" reads
// it. write-tree stores the blobs the add has just hashed; an entry it
// finds changed in the index's own second it only marks for a later look,
// and to tell whether to mark it, it reads the file again, through the
// repository's filters: one filter run per such file, for a tree that stays
// the same. A kept copy keeps the add's own date (keep_filtered_seed).
void date_past_entries(const std::filesystem::path& index) {
  struct timespec now {};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return;
  now.tv_sec += 1;
  const struct timespec times[2] = {now, now};
  (void)::utimensat(AT_FDCWD, index.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// A snapshot's "git add" (`args`) that failed, again without the nested
// repositories that have no commit (git refuses them), then one gitlink
// entry naming each (git/snapshot/uncommitted_nested_repositories.hpp).
// `listing` is the status of the work tree when the caller has it for these
// `args`; otherwise the status is listed for the same paths. Nothing when
// no such repository is there: the failure was another one.
std::optional<std::string> add_naming_nested_repositories(const PrivateIndexRun& git,
                                                          const std::vector<std::string>& args,
                                                          std::optional<std::string_view> listing) {
  if (args.empty() || args.front() != "add") return std::nullopt;
  const auto layout = discover_work_tree(git.folder);
  if (!layout) return std::nullopt;
  const auto pathspec = std::ranges::find(args, "--");
  std::string listed;
  if (!listing) {
    std::vector<std::string> status(std::begin(kListedStatusArgs), std::end(kListedStatusArgs));
    status.insert(status.end(), pathspec, args.end());
    auto run = run_contained_git({.folder = git.folder, .args = std::move(status)}, kGitLongLimit);
    if (!run.has_value() || run->exit_code != 0) return std::nullopt;
    listed = std::move(run->out);
    listing = listed;
  }
  const auto nested = read_uncommitted_nested_repositories(layout->top_level, *listing);
  if (!nested || nested->empty()) return std::nullopt;

  std::vector<std::string> without = args;
  if (pathspec == args.end()) without.emplace_back("--");
  std::vector<std::string> entries = {"update-index", "--add", "--replace"};
  for (const auto& repository : *nested) {
    without.push_back(":(top,exclude,literal)" + repository.path + "/");
    entries.emplace_back("--cacheinfo");
    entries.push_back("160000," + repository.tree + "," + repository.path);
  }
  if (!git.run(std::move(without), kGitLongLimit)) return std::nullopt;
  // The entries' paths are from the work tree's root, as update-index reads
  // them there.
  const PrivateIndexRun at_top{layout->top_level, git.env, git.programs};
  if (!at_top.run(std::move(entries), kGitReadLimit)) return std::nullopt;
  return git.run({"write-tree"}, kGitReadLimit);
}

// The private index brought to HEAD, then `git <args>`, then write-tree.
// `name_nested` for an identity: a nested repository without a commit is
// then named instead of failing the snapshot.
std::optional<std::string> write_full_head_tree_index(const std::filesystem::path& folder,
                                                      const std::vector<std::string>& args, bool name_nested,
                                                      RepositoryPrograms programs = RepositoryPrograms::kOff,
                                                      std::optional<std::string_view> listing = std::nullopt) {
  auto temp = private_git_temp_folder();
  if (!temp.has_value()) return std::nullopt;
  const std::filesystem::path index = *temp / ("quillarbor-snap-" + ids::new_uuid_v4() + ".index");
  const PrivateIndexRun git{folder, "GIT_INDEX_FILE=" + index.string(), programs};

  // Without a usable live index (none yet, or one with unmerged entries)
  // the private index is read from HEAD afresh; a repository without
  // commits keeps it empty.
  const auto live = stamped_live_index(folder);
  // A whole tree through the filters is brought to HEAD by its commit id,
  // which names the index it leaves; an index such a snapshot left for the
  // same live index and commit needs no bringing to HEAD once it holds
  // HEAD's paths alone: "add -A" makes it the working tree whatever their
  // entries held.
  std::optional<std::string> head;
  if (live && programs == RepositoryPrograms::kCheckoutFilters && adds_whole_tree(args)) {
    head = git.run({"rev-parse", "--verify", "-q", "HEAD^{commit}"}, kGitReadLimit);
    if (head && head->empty()) head.reset();
  }
  const auto filtered = head ? find_filtered_index_seed(live->path, live->stamp, *head) : nullptr;
  const auto start_from_filtered = [&] {
    if (!filtered || !write_private_index(index, filtered->bytes, filtered->modified)) return false;
    if (stage_as_from_head(git, *head)) return true;
    ::unlink(index.c_str());
    return false;
  };
  bool kept = false;
  if (start_from_filtered()) {
    // Started from what the last such snapshot wrote.
  } else if (live && seed_private_index(*live, index, kept) &&
             git.run({"read-tree", "-m", head.value_or("HEAD")}, kGitReadLimit)) {
    if (!kept) keep_checked_seed(*live, index);
  } else {
    ::unlink(index.c_str());
    (void)git.run({"read-tree", "HEAD"}, kGitReadLimit);
    head.reset();
  }
  std::optional<std::string> tree;
  if (git.run(args, kGitLongLimit)) {
    if (head) keep_filtered_seed(*live, *head, index);
    if (programs == RepositoryPrograms::kCheckoutFilters) date_past_entries(index);
    tree = git.run({"write-tree"}, kGitReadLimit);
  } else if (name_nested) {
    tree = add_naming_nested_repositories(git, args, listing);
  }
  ::unlink(index.c_str());
  ::unlink((index.string() + ".lock").c_str());
  if (tree && tree->empty()) return std::nullopt;
  return tree;
}

// A tree to be committed in a repository whose own configuration names a
// clean filter: every step runs with the filters, and none of the kept
// trees or indexes of the unfiltered snapshots is used (an entry hashed
// there holds a smudged file's bytes under stat data that now matches it).
bool hashes_through_filters(const std::filesystem::path& folder, RepositoryPrograms programs) {
  if (programs != RepositoryPrograms::kCheckoutFilters) return false;
  const auto named = read_repository_config_programs(folder);
  return named.has_value() && !named->clean_filters.empty();
}

// A tree the core commits (kCheckoutFilters) fails where git add would; every
// other snapshot is an identity.
bool names_nested_repositories(RepositoryPrograms programs) {
  return programs != RepositoryPrograms::kCheckoutFilters;
}

}  // namespace head_tree_index_detail

std::optional<std::string> list_worktree_status(const std::filesystem::path& folder) {
  auto status = run_contained_git(
      {.folder = folder, .args = std::vector<std::string>(std::begin(kListedStatusArgs), std::end(kListedStatusArgs))},
      kGitLongLimit);
  if (!status.has_value() || status->exit_code != 0) return std::nullopt;
  return std::move(status->out);
}

std::optional<std::string> write_worktree_tree(const RepositoryLayout& layout, std::string_view status_output,
                                               const std::optional<ListedTreeAhead>& ahead,
                                               RepositoryPrograms programs) {
  using namespace head_tree_index_detail;
  const bool name_nested = names_nested_repositories(programs);
  if (hashes_through_filters(layout.top_level, programs)) {
    return write_full_head_tree_index(layout.top_level, {"add", "-A"}, name_nested, programs);
  }
  if (auto tree = write_listed_worktree_tree(layout, status_output, ahead)) return tree;
  return write_full_head_tree_index(layout.top_level, {"add", "-A"}, name_nested, RepositoryPrograms::kOff,
                                    status_output);
}

std::optional<std::string> write_worktree_tree_with_index(const RepositoryLayout& layout,
                                                          std::string_view status_output,
                                                          const std::optional<std::string>& index_tree,
                                                          const std::optional<ListedTreeAhead>& ahead,
                                                          RepositoryPrograms programs) {
  std::string_view rest = status_output;
  bool listed = false;
  while (!rest.empty() && !listed) {
    const auto end = rest.find('\0');
    const auto record = rest.substr(0, end);
    listed = !record.empty() && !record.starts_with("# ");
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (!listed && index_tree) return index_tree;
  return write_worktree_tree(layout, status_output, ahead, programs);
}

std::optional<std::string> write_head_tree_index(const std::filesystem::path& folder,
                                                 const std::vector<std::string>& args, RepositoryPrograms programs) {
  using namespace head_tree_index_detail;
  const bool name_nested = names_nested_repositories(programs);
  if (hashes_through_filters(folder, programs)) return write_full_head_tree_index(folder, args, name_nested, programs);
  std::optional<std::string> status;
  if (args == std::vector<std::string>{"add", "-A"}) {
    if (auto layout = discover_work_tree(folder)) {
      status = list_worktree_status(folder);
      if (status) {
        if (auto tree = write_listed_worktree_tree(*layout, *status)) return tree;
      }
    }
  }
  return write_full_head_tree_index(folder, args, name_nested, RepositoryPrograms::kOff,
                                    status ? std::optional<std::string_view>(*status) : std::nullopt);
}

}  // namespace qz::git
