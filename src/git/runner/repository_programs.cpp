#include "git/runner/repository_programs.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/sync/guarded.hpp"
#include "git/paths/dot_git_identity.hpp"
#include "git/paths/dot_git_pointer.hpp"
#include "git/runner/git_invocation.hpp"
#include "git/runner/git_runner_internal.hpp"
#include "platform/fs/file_stamp.hpp"
#include "platform/fs/read_file.hpp"

namespace qz::git {
namespace repository_programs_detail {

// The keys that name a program, and the includes that may hold more of them.
constexpr const char* kProgramKeys =
    "^(filter\\..+\\.(clean|smudge|process)|merge\\..+\\.driver|gpg\\.program|gpg\\..+\\.program|"
    "gpg\\.ssh\\.defaultkeycommand|include\\.path|includeif\\..+\\.path)$";

// Nothing when the file is missing (or cannot be stat'ed), which is a state
// of its own: a file that appears later changes the answer.
std::optional<fs::FileStamp> identity_of(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  return git_entry_stamp(info);
}

// A configuration file larger than this is watched by its stamp alone.
constexpr std::size_t kKeptContentBytes = 256 * 1024;

struct TrackedFile {
  std::filesystem::path file;
  std::optional<fs::FileStamp> identity;
  // A configuration file's bytes, kept only when the file stayed the same
  // from before git read it to after (keep_content_git_read): git rewrites
  // its config file whole when a branch is deleted, the same bytes under a
  // new inode, and the same bytes give the same answer.
  std::optional<std::string> content = std::nullopt;
};

TrackedFile tracked(std::filesystem::path file) {
  std::optional<fs::FileStamp> identity = identity_of(file);
  return {std::move(file), identity};
}

// A configuration file, its bytes read beside its stamp.
TrackedFile tracked_with_content(std::filesystem::path file) {
  TrackedFile t = tracked(std::move(file));
  if (t.identity) {
    auto bytes = fs::read_file(t.file, {.max_bytes = kKeptContentBytes});
    if (bytes && identity_of(t.file) == t.identity) t.content = std::move(*bytes);
  }
  return t;
}

// After git's runs: bytes of a file that changed meanwhile may not be what
// git read, so that file is watched by its stamp alone.
void keep_content_git_read(std::vector<TrackedFile>& files) {
  for (auto& t : files) {
    if (t.content && identity_of(t.file) != t.identity) t.content.reset();
  }
}

// The file is the one it was, or holds the very bytes it held (its stamp is
// then taken as the one it has now).
bool unchanged(TrackedFile& t) {
  const auto now = identity_of(t.file);
  if (now == t.identity) return true;
  if (!now || !t.content) return false;
  auto bytes = fs::read_file(t.file, {.max_bytes = kKeptContentBytes});
  if (!bytes || *bytes != *t.content || identity_of(t.file) != now) return false;
  t.identity = now;
  return true;
}

bool all_unchanged(std::vector<TrackedFile>& files) { return std::ranges::all_of(files, unchanged); }

// Where git reads the repository's configuration from, seen from a folder.
struct RepositoryPlaces {
  std::filesystem::path git_dir;
  std::filesystem::path common_dir;
  // The work tree's top folder; git reads relative files from there (else from the git folder).
  std::optional<std::filesystem::path> top_level = std::nullopt;
};

struct CachedPrograms {
  RepositoryConfigPrograms programs;
  std::vector<TrackedFile> files;
  // Where the answer was read from; kept so that a configuration edited in
  // place is read again without asking git where it is.
  std::optional<RepositoryPlaces> places = std::nullopt;
};

// Keyed by the folder the runs start in.
sync::Guarded<std::map<std::string, CachedPrograms>>& programs_cache() {
  static auto* table = new sync::Guarded<std::map<std::string, CachedPrograms>>();
  return *table;
}

// One look-up per folder at a time: a caller that finds another's look-up
// of the same folder running waits for it and takes its answer instead of
// running git beside it. Held while git runs, never together with the
// cache's lock, and only by this file's look-up, which takes no other.
std::shared_ptr<std::mutex> lookup_turn(const std::string& key) {
  static auto* turns = new sync::Guarded<std::map<std::string, std::weak_ptr<std::mutex>>>();
  auto table = turns->lock();
  if (auto held = (*table)[key].lock()) return held;
  std::erase_if(*table, [](const auto& entry) { return entry.second.expired(); });
  auto turn = std::make_shared<std::mutex>();
  (*table)[key] = turn;
  return turn;
}

struct CacheLookup {
  std::optional<RepositoryConfigPrograms> programs = std::nullopt;
  // For a stale answer whose ".git" entry is still the one it was read
  // through: where the repository's configuration is, unchanged by an edit
  // of the configuration files.
  std::optional<RepositoryPlaces> places = std::nullopt;
};

CacheLookup cached_programs(const std::string& key) {
  auto table = programs_cache().lock();
  CacheLookup lookup;
  if (auto found = table->find(key); found != table->end()) {
    auto& cached = found->second;
    if (all_unchanged(cached.files)) {
      lookup.programs = cached.programs;
      return lookup;
    }
    if (cached.places && !cached.files.empty() && unchanged(cached.files.front())) lookup.places = cached.places;
    table->erase(found);
  }
  return lookup;
}

// The private git folder a linked worktree's ".git" file points at, when
// that folder names `common_dir` as its repository's shared folder.
std::optional<std::filesystem::path> linked_git_dir(const std::filesystem::path& worktree,
                                                    const std::filesystem::path& common_dir) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(worktree / ".git", error)) return std::nullopt;
  const auto pointer = read_dot_git_pointer(worktree, GitdirSpelling::kExact);
  if (!pointer) return std::nullopt;
  const auto named = read_commondir(pointer->git_dir);
  if (!named) return std::nullopt;
  const auto a = std::filesystem::weakly_canonical(*named, error);
  if (error) return std::nullopt;
  const auto b = std::filesystem::weakly_canonical(common_dir, error);
  if (error || a != b) return std::nullopt;
  return pointer->git_dir;
}

Result<GitRunOutput, GitRunError> run_lookup(const std::filesystem::path& folder, const std::filesystem::path& git,
                                             std::vector<std::string> args) {
  return spawn_git_child(git, args, git_run_environment({}, {}), folder, args, kGitReadLimit, {});
}

GitRunError unreadable_configuration(const GitRunOutput& run) {
  std::string text = run.err;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return GitRunError{GitRunError::Kind::kSpawnFailed,
                     "failed to run git: could not read the repository's Git configuration: " + text};
}

std::vector<std::string> output_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = std::min(out.find('\n', start), out.size());
    lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Nothing outside a repository. "--show-toplevel" fails in a git folder or a
// bare repository after the other answers were printed.
Result<std::optional<RepositoryPlaces>, GitRunError> locate_repository(const std::filesystem::path& folder,
                                                                       const std::filesystem::path& git) {
  QZ_TRY(GitRunOutput run, run_lookup(folder, git,
                                      {"rev-parse", "--path-format=absolute", "--git-dir", "--git-common-dir",
                                       "--is-inside-work-tree", "--show-toplevel"}));
  const auto lines = output_lines(run.out);
  if (lines.size() < 3 || lines[0].empty() || lines[1].empty()) return std::optional<RepositoryPlaces>();
  RepositoryPlaces places{.git_dir = lines[0], .common_dir = lines[1]};
  if (lines[2] == "true" && lines.size() >= 4 && !lines[3].empty()) places.top_level = lines[3];
  return std::optional<RepositoryPlaces>(std::move(places));
}

Result<std::vector<GitConfigListingEntry>, GitRunError> list_program_keys(const std::filesystem::path& folder,
                                                                          const std::filesystem::path& git) {
  QZ_TRY(GitRunOutput run,
         run_lookup(folder, git, {"config", "-z", "--show-scope", "--show-origin", "--get-regexp", kProgramKeys}));
  // 1: no key of the pattern is set anywhere.
  if (run.exit_code == 1 && run.out.empty()) return std::vector<GitConfigListingEntry>();
  if (run.exit_code != 0) return std::unexpected(unreadable_configuration(run));
  return parse_config_listing(run.out);
}

struct KeyParts {
  std::string_view section;
  std::string_view subsection = {};
  std::string_view variable = {};
};

std::optional<KeyParts> split_key(std::string_view key) {
  const auto first = key.find('.');
  const auto last = key.rfind('.');
  if (first == std::string_view::npos) return std::nullopt;
  KeyParts parts{.section = key.substr(0, first), .variable = key.substr(last + 1)};
  if (last > first) parts.subsection = key.substr(first + 1, last - first - 1);
  return parts;
}

bool is_repository_scope(const GitConfigListingEntry& entry) {
  return entry.scope == "local" || entry.scope == "worktree";
}

void sort_once(std::vector<std::string>& names) {
  std::ranges::sort(names);
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

// The file an include directive names: relative to the file that holds it,
// "~/" from the home folder.
std::optional<std::filesystem::path> include_target(const GitConfigListingEntry& entry,
                                                    const std::filesystem::path& base) {
  if (!entry.origin.starts_with("file:") || entry.value.empty()) return std::nullopt;
  const std::filesystem::path holder = base / entry.origin.substr(5);
  if (entry.value.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    if (home == nullptr) return std::nullopt;
    return std::filesystem::path(home) / entry.value.substr(2);
  }
  return (holder.parent_path() / entry.value).lexically_normal();
}

struct IncludeScan {
  std::vector<std::filesystem::path> targets;
  // A file included by branch: which files count changes with HEAD.
  bool follows_branch = false;
};

IncludeScan scan_includes(const std::vector<GitConfigListingEntry>& entries, const std::filesystem::path& base) {
  IncludeScan scan;
  for (const auto& entry : entries) {
    if (!is_repository_scope(entry)) continue;
    const auto parts = split_key(entry.key);
    if (!parts || parts->variable != "path") continue;
    const bool plain = parts->section == "include" && parts->subsection.empty();
    const bool conditional = parts->section == "includeif" && !parts->subsection.empty();
    if (!plain && !conditional) continue;
    if (conditional && parts->subsection.starts_with("onbranch:")) scan.follows_branch = true;
    if (auto target = include_target(entry, base)) scan.targets.push_back(std::move(*target));
  }
  return scan;
}

}  // namespace repository_programs_detail

std::vector<GitConfigListingEntry> parse_config_listing(std::string_view listing) {
  std::vector<GitConfigListingEntry> entries;
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start < listing.size()) {
    const auto end = listing.find('\0', start);
    if (end == std::string_view::npos) break;
    fields.push_back(listing.substr(start, end - start));
    start = end + 1;
  }
  for (std::size_t i = 0; i + 2 < fields.size(); i += 3) {
    const std::string_view pair = fields[i + 2];
    const auto newline = pair.find('\n');
    entries.push_back({.scope = std::string(fields[i]),
                       .origin = std::string(fields[i + 1]),
                       .key = std::string(pair.substr(0, newline)),
                       .value = newline == std::string_view::npos ? std::string() : std::string(pair.substr(newline + 1))});
  }
  return entries;
}

RepositoryConfigPrograms programs_named_by(const std::vector<GitConfigListingEntry>& entries) {
  using namespace repository_programs_detail;
  RepositoryConfigPrograms programs;
  for (const auto& entry : entries) {
    if (!is_repository_scope(entry)) continue;
    const auto parts = split_key(entry.key);
    if (!parts) continue;
    const auto& [section, subsection, variable] = *parts;
    if (section == "filter" && !subsection.empty() &&
        (variable == "clean" || variable == "smudge" || variable == "process")) {
      programs.filters.emplace_back(subsection);
      if (variable != "smudge") programs.clean_filters.emplace_back(subsection);
    } else if (section == "merge" && !subsection.empty() && variable == "driver") {
      programs.merge_drivers.emplace_back(subsection);
    } else if (section == "gpg" && (variable == "program" || (subsection == "ssh" && variable == "defaultkeycommand"))) {
      programs.signing_keys.push_back(entry.key);
    }
  }
  sort_once(programs.filters);
  sort_once(programs.clean_filters);
  sort_once(programs.merge_drivers);
  sort_once(programs.signing_keys);
  return programs;
}

Result<RepositoryConfigPrograms, GitRunError> read_repository_config_programs(const std::filesystem::path& folder) {
  using namespace repository_programs_detail;
  const auto git = search_path_git();
  if (!git) return RepositoryConfigPrograms{};
  const std::string key = folder.lexically_normal().native();
  auto cached = cached_programs(key);
  if (cached.programs) return std::move(*cached.programs);
  const auto turn = lookup_turn(key);
  std::lock_guard<std::mutex> my_turn(*turn);
  // Asked again in turn: another look-up may have read it meanwhile. The
  // places a stale answer left are kept for this one.
  auto again = cached_programs(key);
  if (again.programs) return std::move(*again.programs);
  if (again.places) cached.places = std::move(again.places);

  // Every file is looked at before git reads it: a change after that point
  // makes the next run read again.
  std::vector<TrackedFile> files = {tracked(folder / ".git")};
  std::optional<RepositoryPlaces> places = std::move(cached.places);
  if (!places) {
    QZ_TRY(places, locate_repository(folder, *git));
  }
  if (!places) {
    programs_cache().lock()->insert_or_assign(key, CachedPrograms{.programs = {}, .files = std::move(files)});
    return RepositoryConfigPrograms{};
  }
  const std::filesystem::path base = places->top_level.value_or(places->git_dir);
  files = {tracked(places->top_level ? *places->top_level / ".git" : places->git_dir),
           tracked_with_content(places->common_dir / "config"),
           tracked_with_content(places->git_dir / "config.worktree")};
  QZ_TRY(std::vector<GitConfigListingEntry> entries, list_program_keys(folder, *git));
  RepositoryConfigPrograms programs = programs_named_by(entries);
  const IncludeScan includes = scan_includes(entries, base);
  if (includes.follows_branch) return programs;
  if (!includes.targets.empty()) {
    // An included file is looked at only after git read it, so it is read
    // once more: a change in between shows as a different answer.
    for (const auto& target : includes.targets) files.push_back(tracked_with_content(target));
    QZ_TRY(std::vector<GitConfigListingEntry> again, list_program_keys(folder, *git));
    RepositoryConfigPrograms confirmed = programs_named_by(again);
    if (confirmed != programs || scan_includes(again, base).targets != includes.targets) return confirmed;
  }
  keep_content_git_read(files);
  programs_cache().lock()->insert_or_assign(
      key, CachedPrograms{.programs = programs, .files = std::move(files), .places = places});
  return programs;
}

void carry_repository_programs(const std::filesystem::path& from, const std::filesystem::path& to) {
  using namespace repository_programs_detail;
  auto table = programs_cache().lock();
  const auto found = table->find(from.lexically_normal().native());
  // Only a work tree's own top folder whose answer rests on its ".git" entry
  // and the repository's two configuration files, nothing included.
  if (found == table->end() || found->second.files.size() != 3) return;
  auto& files = found->second.files;
  if (files[0].file.lexically_normal() != (from / ".git").lexically_normal()) return;
  if (!unchanged(files[1]) || !unchanged(files[2])) return;
  TrackedFile moved = tracked(to / ".git");
  if (!moved.identity || moved.identity != files[0].identity) return;
  CachedPrograms carried{.programs = found->second.programs, .files = {std::move(moved), files[1], files[2]}};
  table->insert_or_assign(to.lexically_normal().native(), std::move(carried));
}

void share_repository_programs_with_new_worktree(const std::filesystem::path& project,
                                                 const std::filesystem::path& worktree) {
  using namespace repository_programs_detail;
  std::optional<CachedPrograms> read;
  {
    auto table = programs_cache().lock();
    const auto found = table->find(project.lexically_normal().native());
    if (found != table->end()) read = found->second;
  }
  // Only an answer that rests on the repository's config file alone: no
  // included file (a conditional include may match the new git folder or
  // branch and not the project's) and no config.worktree of the project's.
  if (!read || read->files.size() != 3) return;
  auto& files = read->files;
  if (files[2].identity || !all_unchanged(files)) return;
  const auto git_dir = linked_git_dir(worktree, files[1].file.parent_path());
  if (!git_dir) return;
  TrackedFile own_config = tracked(*git_dir / "config.worktree");
  if (own_config.identity) return;
  CachedPrograms shared{.programs = std::move(read->programs),
                        .files = {tracked(worktree / ".git"), files[1], std::move(own_config)}};
  programs_cache().lock()->insert_or_assign(worktree.lexically_normal().native(), std::move(shared));
}

}  // namespace qz::git
