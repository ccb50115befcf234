/*
 * Builds the list of a workspace's files, each with a fingerprint, from git's output, a folder
 * walk or paths chosen by the caller. Both listing functions set up a ListingRun, open its root,
 * gather candidates and pass them to process_candidates, which filters them and has each one
 * fingerprinted. A file whose size and modification time match the known map keeps its old hash;
 * others are opened beneath the root descriptor and read while the budget lasts. Limits,
 * cancellation and an unusable root give a listing marked truncated instead of an error. Merging a
 * partial listing with the known files happens purely in memory.
 */
#include "project_context/workspace/workspace_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <unordered_map>

#include "core/utf8.hpp"
#include "git/runner/git_runner.hpp"
#include "platform/crypto/sha256_hex.hpp"
#include "platform/fs/safe_open.hpp"
#include "platform/fs/unique_fd.hpp"
#include "project_context/workspace/exclusions.hpp"
#include "project_context/workspace/file_classification.hpp"

namespace qz::project_context {

namespace {

// Applies to each git command separately, so a listing with untracked files may take two such
// spans.
constexpr std::chrono::seconds kListingGitLimit{15};
constexpr std::size_t kWalkEntryLimit = 50000;
constexpr std::size_t kWalkDepthLimit = 24;
constexpr std::size_t kSniffWindow = 8192;

struct Candidate {
  std::string path;
  bool is_untracked = false;
};

// Splits NUL-terminated output, so names with newlines survive: "a\0b\0" gives "a" and "b". None
// means that git failed, which callers must tell apart from an empty list, the valid answer for a
// repository without files.
std::optional<std::vector<std::string>> git_list_files(const std::string& root, std::vector<std::string> args) {
  auto run = git::run_contained_git({.folder = root, .args = std::move(args)}, kListingGitLimit);
  if (!run.has_value() || run->exit_code != 0) return std::nullopt;
  std::vector<std::string> pieces;
  std::size_t start = 0;
  const std::string& out = run->out;
  while (start < out.size()) {
    auto end = out.find('\0', start);
    if (end == std::string::npos) end = out.size();
    if (end > start) pieces.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// Depth-first, links are candidates (never followed), excluded folders not entered.
void walk_workspace(const std::filesystem::path& root, ExclusionRules& rules, const sync::CancellationToken& cancel,
                    std::vector<Candidate>& out, bool& truncated) {
  struct Pending {
    std::string relative;
    std::size_t depth;
  };
  // An explicit stack replaces recursion, so only one folder is open at a time. The empty relative
  // path stands for the root at depth 0.
  std::vector<Pending> stack{{"", 0}};
  std::size_t visited = 0;
  while (!stack.empty()) {
    const Pending dir = std::move(stack.back());
    stack.pop_back();
    if (cancel.is_cancelled()) {
      truncated = true;
      return;
    }
    const std::filesystem::path absolute = dir.relative.empty() ? root : root / dir.relative;
    // O_NOFOLLOW together with O_DIRECTORY makes the open fail if a queued folder was replaced by
    // a link after it was read from its parent.
    const int fd = ::open(absolute.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (listing == nullptr) {
      // Once fdopendir succeeds the stream owns the descriptor and closedir releases it; only
      // after a failure must it be closed here.
      if (fd >= 0) ::close(fd);
      truncated = true;
      continue;
    }
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      // The entry count runs across all folders and includes excluded ones, so a huge tree of
      // skipped names ends the walk too.
      if (cancel.is_cancelled() || ++visited > kWalkEntryLimit || out.size() >= kListingFileLimit) {
        truncated = true;
        ::closedir(listing);
        return;
      }
      std::string relative = dir.relative.empty() ? std::string(name) : dir.relative + "/" + std::string(name);
      unsigned char type = entry->d_type;
      // Some filesystems do not report a type. Anything that is neither folder nor link passes as
      // a regular file here, because fingerprint checks the real type again.
      if (type == DT_UNKNOWN) {
        struct stat info {};
        if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
      }
      if (type == DT_DIR) {
        // Folders at depth 24 are still read, but their subfolders are not, and that marks the
        // listing as truncated.
        if (dir.depth + 1 > kWalkDepthLimit) {
          truncated = true;
        } else if (!rules.classify(relative, true)) {
          stack.push_back({std::move(relative), dir.depth + 1});
        }
        continue;
      }
      // Files are not matched against the rules here; process_candidates does that, so an excluded
      // file is counted once.
      out.push_back({std::move(relative), false});
    }
    ::closedir(listing);
    // The last entry of a folder may have filled the list, which the check inside the loop sees
    // only when another entry follows.
    if (visited > kWalkEntryLimit || out.size() >= kListingFileLimit) {
      truncated = true;
      return;
    }
  }
}

// Milliseconds since the epoch, clamped so that the multiplication cannot overflow: 5 s and
// 250000000 ns give 5250, and times before 1970 give 0. Known fingerprints are compared with this
// value, so changing the rounding would invalidate all of them.
std::int64_t mtime_ms_of(const struct stat& info) {
  if (info.st_mtim.tv_sec < 0) return 0;
  constexpr std::int64_t kMaxSeconds = INT64_MAX / 1000 - 1;
  if (info.st_mtim.tv_sec > kMaxSeconds) return INT64_MAX;
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

// A last line without a newline counts as well: "a\nb" and "a\nb\n" both have 2 lines.
std::uint32_t count_lines(std::string_view text) {
  if (text.empty()) return 0;
  std::uint64_t lines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  if (text.back() != '\n') ++lines;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(lines, UINT32_MAX));
}

// What one listing run shares between its candidates.
struct ListingRun {
  std::filesystem::path root;
  // Filled by open_run_root, like root_fd; the methods below need both. Containment is judged
  // against this resolved form, while paths are built on root.
  std::filesystem::path canonical_root;
  qz::fs::UniqueFd root_fd;
  ExclusionRules rules;
  // Held by reference, so the caller's map must outlive the run.
  const FingerprintMap& known;
  std::uint32_t read_budget;
  std::uint64_t files_read = 0;
  // Remembers per parent folder the answer of parent_is_plain, which saves resolving the same
  // folder for every file in it.
  std::unordered_map<std::string, bool> plain_parents;

  ListingRun(std::filesystem::path root_path, std::vector<std::string> globs, const FingerprintMap& known_files,
             std::uint32_t budget)
      : root(std::move(root_path)), rules(std::move(globs)), known(known_files), read_budget(std::max(budget, 1u)) {}

  // Compares path components, not characters, so "/work/app2" is not inside "/work/app". A target
  // that cannot be resolved, such as that of a dangling link, counts as outside.
  bool inside_root(const std::filesystem::path& target) const {
    std::error_code error;
    const auto resolved = std::filesystem::canonical(target, error);
    if (error) return false;
    auto [root_end, path_end] = std::mismatch(canonical_root.begin(), canonical_root.end(), resolved.begin(),
                                              resolved.end());
    return root_end == canonical_root.end();
  }

  // Whether the folders above `relative` are real folders inside the root
  // (no link among them); one check per folder and run.
  bool parent_is_plain(const std::string& relative) {
    // Resolving a path replaces each link by its target, so a link shows up as a difference: if
    // "src/link" points to "src/lib", the resolved folder no longer equals the expected one. A
    // failed resolution is remembered as not plain.
    const auto slash = relative.rfind('/');
    if (slash == std::string::npos) return true;
    const std::string parent = relative.substr(0, slash);
    if (auto cached = plain_parents.find(parent); cached != plain_parents.end()) return cached->second;
    std::error_code error;
    const auto resolved = std::filesystem::canonical(root / parent, error);
    const bool plain = !error && resolved == canonical_root / parent;
    plain_parents.emplace(parent, plain);
    return plain;
  }

  // A file whose folders lead through a link that stays inside the root is
  // listed: it is opened by its resolved folder, itself beneath the root with
  // no link on the way, so a link swapped in meanwhile still fails the open.
  // None when the folder resolves outside the root (or not at all).
  std::optional<std::string> resolved_beneath_root(const std::string& relative) const {
    // With the root at /work and "link" pointing to /work/real, "link/a.c" becomes "real/a.c". A
    // path without a folder has nothing to resolve: there the link would be the file itself.
    const auto slash = relative.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    std::error_code error;
    const auto folder = std::filesystem::canonical(root / relative.substr(0, slash), error);
    if (error) return std::nullopt;
    const auto inside = folder.lexically_relative(canonical_root);
    if (inside.empty() || *inside.begin() == "..") return std::nullopt;
    // The folder can resolve to the root itself, and then the bare file name is used instead of
    // "./name".
    const auto joined = inside == "." ? std::filesystem::path(relative.substr(slash + 1))
                                      : inside / relative.substr(slash + 1);
    return joined.string();
  }

  // The file at `relative`, opened beneath the root; anything but a regular
  // file reached without a link is left out.
  std::optional<WorkspaceFile> fingerprint(const std::string& relative, bool is_untracked) {
    const std::filesystem::path absolute = root / relative;
    struct stat own {};
    // lstat does not follow a final link, so the link itself is seen and can be counted by where
    // it leads.
    if (::lstat(absolute.c_str(), &own) != 0) return std::nullopt;
    if (S_ISLNK(own.st_mode)) {
      rules.record(inside_root(absolute) ? "symlink" : "escape");
      return std::nullopt;
    }
    if (!S_ISREG(own.st_mode)) return std::nullopt;
    // An unchanged file keeps its known hash without being opened, as long as
    // no folder on its way is a link.
    if (auto it = known.find(relative); it != known.end() && !it->second.content_hash.empty() &&
                                        it->second.size == static_cast<std::uint64_t>(own.st_size) &&
                                        it->second.mtime_ms == mtime_ms_of(own) && parent_is_plain(relative)) {
      // The size limit holds for known files too; without this check the shortcut would let a
      // large file in.
      if (static_cast<std::uint64_t>(own.st_size) > kListingFileSizeLimit) {
        rules.record("size");
        return std::nullopt;
      }
      // No content is read on this way, so line_count is not set and the classification comes from
      // the path alone.
      WorkspaceFile file;
      file.path = relative;
      file.size = it->second.size;
      file.mtime_ms = it->second.mtime_ms;
      file.classification = std::string(classify_workspace_file(relative));
      file.is_untracked = is_untracked;
      file.content_hash = it->second.content_hash;
      return file;
    }
    // A link on the way fails the open: ELOOP at the file, ENOTDIR at a folder
    // (the path itself was reached, so the folder is a link, not a file).
    const auto through_link = [](const auto& open) {
      return !open.has_value() && (open.error().os_code() == ELOOP || open.error().os_code() == ENOTDIR);
    };
    // O_NONBLOCK keeps the open from hanging should a FIFO have taken the file's place, and
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    auto opened = qz::fs::open_beneath(root_fd.get(), relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (through_link(opened)) {
      // A folder on the way is a link (one git listed through, or one swapped in).
      if (const auto resolved = resolved_beneath_root(relative)) {
        opened = qz::fs::open_beneath(root_fd.get(), *resolved, O_RDONLY | O_NONBLOCK | O_NOCTTY);
      }
    }
    if (!opened.has_value()) {
      // Only failures caused by links are counted; a file that vanished or may not be read is left
      // out silently.
      if (through_link(opened)) rules.record(inside_root(absolute) ? "symlink" : "escape");
      return std::nullopt;
    }
    struct stat info {};
    // Checks the descriptor, because the path may name another file by now than it did at lstat.
    // Size and time are taken from here for the same reason.
    if (::fstat(opened->get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > kListingFileSizeLimit) {
      rules.record("size");
      return std::nullopt;
    }
    WorkspaceFile file;
    file.path = relative;
    file.size = size;
    file.mtime_ms = mtime_ms_of(info);
    file.classification = std::string(classify_workspace_file(relative));
    file.is_untracked = is_untracked;
    // Serves files reached through a linked folder, which the shortcut above refuses, and files
    // that changed between the two checks. A match costs no read budget.
    if (auto it = known.find(relative);
        it != known.end() && it->second.size == size && it->second.mtime_ms == file.mtime_ms &&
        !it->second.content_hash.empty()) {
      file.content_hash = it->second.content_hash;
      return file;
    }
    // Stands in for a content hash when the file is too large or the budget is spent: size 2048
    // and time 5250 give "meta:2048:5250", which changes whenever either number does.
    if (size > kListingHashSizeLimit || files_read >= read_budget) {
      file.content_hash = "meta:" + std::to_string(size) + ":" + std::to_string(file.mtime_ms);
      return file;
    }
    // Counted before reading, so a read that fails uses up budget as well.
    ++files_read;
    std::string content;
    content.resize(size);
    std::size_t got = 0;
    // A read may return fewer bytes than asked, so it repeats until the size from fstat is
    // reached. An interrupted call is retried; an error or an early end of file leaves got short.
    while (got < content.size()) {
      const ssize_t n = ::read(opened->get(), content.data() + got, content.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // Known entries with an empty hash never match above, so a later run given this result tries
    // the file again.
    if (got != content.size()) return file;  // unreadable: listed with an empty hash
    // The file is counted under this reason but stays in the listing, with its hash and without a
    // line count.
    if (looks_binary(content)) {
      rules.record("binary_media");
      file.classification = "binary";
    } else {
      // A text script with a binary extension, say "run.bin" beginning with "#!", is source after
      // all.
      if (file.classification == "binary" && content.starts_with("#!")) file.classification = "source";
      file.line_count = count_lines(content);
    }
    file.content_hash = crypto::sha256_hex(content);
    return file;
  }
};

// Shared last stage of both listing functions. Paths are normalized before the duplicate check, so
// "./a.c" and "a.c" count as one, and the first candidate decides is_untracked; tracked files must
// therefore come first.
WorkspaceListing process_candidates(ListingRun& run, const std::vector<Candidate>& candidates,
                                    const sync::CancellationToken& cancel, bool truncated) {
  WorkspaceListing listing;
  listing.truncated = truncated;
  listing.files.reserve(std::min(candidates.size(), kListingFileLimit));
  std::set<std::string, std::less<>> seen;
  for (const auto& candidate : candidates) {
    if (cancel.is_cancelled() || listing.files.size() >= kListingFileLimit) {
      listing.truncated = true;
      break;
    }
    auto path = normalize_listing_path(candidate.path);
    if (!path || !seen.insert(*path).second) continue;
    // Runs before fingerprint, so an excluded file is neither examined nor opened.
    if (run.rules.classify(*path, false)) continue;
    if (auto file = run.fingerprint(*path, candidate.is_untracked)) listing.files.push_back(std::move(*file));
  }
  // Byte order by path makes the result independent of the order in which candidates arrived.
  std::sort(listing.files.begin(), listing.files.end(),
            [](const WorkspaceFile& a, const WorkspaceFile& b) { return a.path < b.path; });
  listing.exclusion_counts = run.rules.counts();
  listing.files_read = run.files_read;
  return listing;
}

// Opens the run's root; none when the workspace is not a resolvable folder.
std::optional<std::filesystem::path> open_run_root(ListingRun& run) {
  // Has to succeed before any candidate is fingerprinted, since it sets the resolved root and the
  // descriptor that open_beneath starts from.
  std::error_code error;
  if (!std::filesystem::is_directory(run.root, error)) return std::nullopt;
  run.canonical_root = std::filesystem::canonical(run.root, error);
  if (error) return std::nullopt;
  run.root_fd.reset(::open(run.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!run.root_fd) return std::nullopt;
  return run.canonical_root;
}

// The flag lets callers tell an unusable root from a workspace that is really empty.
WorkspaceListing truncated_listing() {
  WorkspaceListing listing;
  listing.truncated = true;
  return listing;
}

}  // namespace

std::uint32_t listing_read_budget(const settings::ProjectContextConfig& config) {
  // The number of files whose content one run may read; further files get a "meta:" fingerprint.
  return config.resource_mode == settings::ResourceMode::kConservative ? 12500 : 25000;
}

// Gives the one spelling under which a path is compared, matched and stored: " ./src//a.c" becomes
// "src/a.c" and "/src/a.c" loses its leading slash. Any ".." segment refuses the whole path, even
// "a/../b", which would stay inside.
std::optional<std::string> normalize_listing_path(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
    text.remove_suffix(1);
  std::string path(text);
  // File names are opaque bytes here: a backslash is part of a name, not a separator.
  while (path.starts_with("./") || path.starts_with("/")) path.erase(0, path.starts_with("/") ? 1 : 2);
  // Refuses a drive part such as "C:/x".
  if (path.empty() || (path.size() > 1 && path[1] == ':')) return std::nullopt;
  std::string normalized;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string_view segment(path.data() + start, slash - start);
    start = slash + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") return std::nullopt;
    if (!normalized.empty()) normalized.push_back('/');
    normalized.append(segment);
  }
  if (normalized.empty()) return std::nullopt;
  return normalized;
}

// Judges at most the first 8192 bytes. A NUL decides at once; otherwise more than 30% suspicious
// bytes are needed, which is 2458 in a full window. Empty content is text.
bool looks_binary(std::string_view bytes) {
  if (bytes.empty()) return false;
  const std::string_view window = bytes.substr(0, kSniffWindow);
  if (window.find('\0') != std::string_view::npos) return true;
  std::size_t suspicious = 0;
  for (const char c : window) {
    const auto byte = static_cast<unsigned char>(c);
    // Tab through carriage return (0x09 to 0x0D) are ordinary in text; the other control bytes are
    // not.
    if ((byte < 0x20 && (byte < 0x09 || byte > 0x0D)) || byte == 0x7F || byte == 0xFE || byte == 0xFF) ++suspicious;
  }
  if (!is_valid_utf8(window)) {
    // Find the first invalid position by growing a valid prefix.
    std::size_t valid = 0;
    // The lead byte gives the length of each character, which is then validated alone, so one pass
    // is enough. valid ends up just past the last good character.
    for (std::size_t i = 0; i < window.size();) {
      std::size_t length = 1;
      const auto lead = static_cast<unsigned char>(window[i]);
      if (lead >= 0xF0) length = 4;
      else if (lead >= 0xE0) length = 3;
      else if (lead >= 0xC0) length = 2;
      if (i + length > window.size() || !is_valid_utf8(window.substr(i, length))) break;
      i += length;
      valid = i;
    }
    // The window may cut a character in two: a 3-byte one starting at 8190 leaves 2 bytes over,
    // which is no sign of binary data when more bytes follow. Otherwise everything after the first
    // bad byte counts: in 1000 bytes, a bad one at 900 adds 100, too few by itself, while one at
    // 100 adds 900.
    const bool cut_at_end = window.size() - valid <= 4 && bytes.size() > window.size();
    if (!cut_at_end) suspicious += window.size() - valid;
  }
  return static_cast<double>(suspicious) > 0.3 * static_cast<double>(window.size());
}

WorkspaceListing list_workspace_files(const ContextScope& scope, const settings::ProjectContextConfig& config,
                                      const FingerprintMap& known, const sync::CancellationToken& cancel,
                                      std::uint32_t read_budget) {
  ListingRun run(scope.workspace_path, project_exclusion_globs(config, scope.project_key), known, read_budget);
  if (!open_run_root(run)) return truncated_listing();
  std::vector<Candidate> candidates;
  bool truncated = false;
  bool listed = false;
  if (scope.is_git && is_valid_utf8(scope.workspace_path)) {
    // A failure here leaves listed false, and the folder walk takes over.
    if (auto tracked = git_list_files(scope.workspace_path, {"ls-files", "-z"})) {
      listed = true;
      for (auto& path : *tracked) candidates.push_back({std::move(path), false});
      if (config.include_safe_untracked && !cancel.is_cancelled()) {
        // Asks for untracked files that the ignore rules do not cover. If this fails, the tracked
        // files are still used and the listing is marked truncated.
        if (auto untracked = git_list_files(scope.workspace_path, {"ls-files", "-z", "--others", "--exclude-standard"})) {
          for (auto& path : *untracked) candidates.push_back({std::move(path), true});
        } else {
          truncated = true;
        }
      }
      // Judged by the raw number of candidates, before duplicates and exclusions are dropped.
      if (candidates.size() > kListingFileLimit) truncated = true;
    }
  }
  if (!listed) walk_workspace(run.root, run.rules, cancel, candidates, truncated);
  return process_candidates(run, candidates, cancel, truncated);
}

// The chosen paths pass the same normalization, exclusion rules and root checks as a full listing.
// One that no longer exists is simply absent from the result, so deletions have to reach
// complete_partial_listing through its removed list.
WorkspaceListing list_selected_workspace_files(const ContextScope& scope, const settings::ProjectContextConfig& config,
                                               const std::vector<std::string>& paths, const FingerprintMap& known,
                                               const sync::CancellationToken& cancel) {
  ListingRun run(scope.workspace_path, project_exclusion_globs(config, scope.project_key), known, 25000);
  if (!open_run_root(run)) return truncated_listing();
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < paths.size() && i < kListingFileLimit; ++i) candidates.push_back({paths[i], false});
  return process_candidates(run, candidates, cancel, paths.size() > kListingFileLimit);
}

// Lays the new listing over the known files and applies removals last, so they win: known a and b,
// listed b and c, removed a gives the new b and c. The ordered map also yields the files sorted by
// path, as process_candidates does.
WorkspaceListing complete_partial_listing(const WorkspaceListing& listing, const FingerprintMap& known,
                                          const std::vector<std::string>& removed) {
  std::map<std::string, WorkspaceFile, std::less<>> merged;
  for (const auto& [path, fingerprint] : known) {
    // A fingerprint holds no line count or untracked mark, so neither is set for files carried
    // over.
    WorkspaceFile file;
    file.path = path;
    file.content_hash = fingerprint.content_hash;
    file.size = fingerprint.size;
    file.mtime_ms = fingerprint.mtime_ms;
    file.classification = std::string(classify_workspace_file(path));
    merged.insert_or_assign(path, std::move(file));
  }
  for (const auto& file : listing.files) merged.insert_or_assign(file.path, file);
  for (const auto& path : removed) merged.erase(path);
  WorkspaceListing complete;
  for (auto& [path, file] : merged) complete.files.push_back(std::move(file));
  // Counts, reads and the truncated flag describe the partial run only, not the merged set.
  complete.exclusion_counts = listing.exclusion_counts;
  complete.files_read = listing.files_read;
  complete.truncated = listing.truncated;
  return complete;
}

}  // namespace qz::project_context
