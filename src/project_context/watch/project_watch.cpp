/*
 * Turns watcher notifications into sorted batches of relative paths and, as a separate step,
 * checks such paths once links are resolved. handle_project_watch_event sends at most one batch
 * per event to the target's sender, or sets the flags shared through the target; while
 * rescan_needed stays set, further events are dropped because the rescan covers them.
 * retain_paths_inside_root takes relative texts and tests where they resolve. Both compare lists
 * from split_path_components, so a prefix means whole names and not leading characters.
 */
#include "project_context/watch/project_watch.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "utils/redaction.hpp"
#include "project_context/watch/watch_path_components.hpp"

namespace qz::project_context {
namespace {

constexpr const char* kWatchTarget = "quillarbor_lib::project_context::watch";

using watch_detail::PathComponent;
using watch_detail::split_path_components;

// An event on the root itself has no relative path to report, so it either forces a rescan or adds
// nothing. Removal, a rename and the unspecific kinds force one; other modifications of the root
// do not.
bool is_rescan_kind_for_root_change(const WatchEvent& event) {
  switch (event.kind) {
    case WatchEvent::Kind::kAny:
    case WatchEvent::Kind::kRemove:
    case WatchEvent::Kind::kOther:
      return true;
    case WatchEvent::Kind::kModify:
      return event.modify == WatchModifyKind::kName;  // the root itself was renamed
    case WatchEvent::Kind::kAccess:
    case WatchEvent::Kind::kCreate:
      return false;
  }
  return false;
}

// True when `path` is `root` or lies below it, compared component by component.
bool has_component_prefix(const std::vector<PathComponent>& path, const std::vector<PathComponent>& root) {
  // This check has to come first, because std::equal reads as many components from the path as the
  // root has.
  if (path.size() < root.size()) return false;
  return std::equal(root.begin(), root.end(), path.begin());
}

}  // namespace

std::filesystem::path simplify_verbatim_path(const std::filesystem::path& path) { return path; }

void handle_project_watch_event(const ProjectWatchTarget& target, const WatchNotification& notification) {
  ProjectWatchFlags& flags = *target.flags;
  if (std::holds_alternative<WatchFailure>(notification)) {
    // Changes may have been missed around a failure, so a new watcher alone is not enough and a
    // rescan is requested with it.
    flags.watcher_failed.store(true);
    flags.rescan_needed.store(true);
    return;
  }
  const auto& event = std::get<WatchEvent>(notification);
  if (event.kind == WatchEvent::Kind::kAccess) return;
  // Stands after the failure branch, so that a failure is still recorded while a rescan is
  // pending.
  if (flags.rescan_needed.load()) return;
  // An event without paths cannot say what changed. 256 paths are still handled one by one; 257
  // become a rescan.
  if (event.paths.empty() || event.paths.size() > kMaxPathsPerWatchEvent) {
    flags.rescan_needed.store(true);
    return;
  }

  // The components are views into this string, so it must live as long as they are used; path_text
  // below does the same for each path.
  const std::string root_text = simplify_verbatim_path(target.root).native();
  const auto root_components = split_path_components(root_text);

  bool root_changed = false;
  ChangedPathBatch batch;
  batch.paths.reserve(event.paths.size());
  for (const auto& raw_path : event.paths) {
    const std::string path_text = simplify_verbatim_path(raw_path).native();
    const auto components = split_path_components(path_text);
    if (!has_component_prefix(components, root_components)) continue;

    std::string relative;
    bool outside = false;
    // Starts behind the root's own components: with root "/w", the path "/w/src/a.cpp" splits into
    // four parts, and those from index 2 on give "src/a.cpp".
    for (std::size_t i = root_components.size(); i < components.size(); ++i) {
      const PathComponent& part = components[i];
      if (part.kind == PathComponent::Kind::kCurrent) continue;
      // A ".." behind the root is not resolved here; it drops the whole path.
      if (part.kind != PathComponent::Kind::kNormal) {
        outside = true;
        break;
      }
      // Linux separates with "/" already; a backslash is an ordinary byte of a
      // file name here and stays as it is.
      if (!relative.empty()) relative.push_back('/');
      relative.append(part.text);
    }
    if (outside) continue;
    if (!is_valid_utf8(relative)) {
      // A name that is not text cannot travel in a batch of relative texts:
      // a rescan covers it and the event's later paths, and the paths already
      // read still go out as usual.
      QZ_LOG_DEBUG(kWatchTarget, "[project-context] a changed path is not UTF-8, rescanning: {}",
                   utils::redact_secrets_in_text(to_valid_utf8(relative)));
      flags.rescan_needed.store(true);
      break;
    }
    if (relative.empty()) {
      // The path was the root itself. What that means depends on the event kind and is decided
      // after the loop.
      root_changed = true;
    } else {
      batch.paths.push_back(std::move(relative));
    }
  }

  // std::unique removes only neighbouring duplicates, so the sort must come before it.
  std::sort(batch.paths.begin(), batch.paths.end());
  batch.paths.erase(std::unique(batch.paths.begin(), batch.paths.end()), batch.paths.end());

  // The paths collected so far are dropped here, since the rescan covers them too.
  if (root_changed && is_rescan_kind_for_root_change(event)) {
    flags.rescan_needed.store(true);
    return;
  }
  if (batch.paths.empty()) return;
  // A full channel loses the batch, so a rescan has to take its place; kSent and kClosed leave the
  // flag alone.
  if (target.sender->try_send(std::move(batch)) == TrySendOutcome::kFull) flags.rescan_needed.store(true);
}

namespace {

enum class NearestExisting { kFound, kFailed };

// Walks up from `path` to the nearest entry that exists (a final link is not
// followed). A missing root, a path without parent or any error other than
// "not found"/"not a directory" fails the check.
NearestExisting find_nearest_existing(std::filesystem::path& path, const std::filesystem::path& root) {
  // `path` is shortened in place. If "/w/a" was deleted, "/w/a/b.txt" becomes "/w/a" and then
  // "/w", where the walk stops if the root exists.
  for (;;) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) return NearestExisting::kFound;
    // Saved at once, before another library call can overwrite errno.
    const int error = errno;
    if (error != ENOENT && error != ENOTDIR) return NearestExisting::kFailed;
    // Reached only when the root itself is missing; climbing further would judge the text by a
    // folder above the workspace.
    if (path == root) return NearestExisting::kFailed;
    std::filesystem::path parent = path.parent_path();
    if (parent.empty() || parent == path) return NearestExisting::kFailed;
    path = std::move(parent);
  }
}

}  // namespace

std::optional<std::vector<std::string>> retain_paths_inside_root(const std::filesystem::path& root,
                                                                      const std::vector<std::string>& relative_paths) {
  std::error_code error;
  const std::filesystem::path canonical_root = simplify_verbatim_path(std::filesystem::canonical(root, error));
  if (error) return std::nullopt;
  const std::string canonical_root_text = canonical_root.native();
  const auto root_components = split_path_components(canonical_root_text);

  std::vector<std::string> kept;
  kept.reserve(relative_paths.size());
  for (const auto& text : relative_paths) {
    const auto components = split_path_components(text);
    // The emptiness test is needed because all_of is true for an empty list, which would let an
    // empty text through.
    const bool only_ordinary =
        !components.empty() && std::all_of(components.begin(), components.end(), [](const PathComponent& c) {
          return c.kind == PathComponent::Kind::kNormal;
        });
    if (!only_ordinary) continue;

    std::filesystem::path candidate = canonical_root;
    for (const auto& part : components) candidate /= std::filesystem::path(std::string(part.text));

    // From here on the candidate is its nearest existing ancestor, so a deleted file is judged by
    // the folder that held it and its text can still be kept.
    if (find_nearest_existing(candidate, canonical_root) == NearestExisting::kFailed) return std::nullopt;
    const std::filesystem::path resolved = simplify_verbatim_path(std::filesystem::canonical(candidate, error));
    if (error) return std::nullopt;
    const std::string resolved_text = resolved.native();
    if (has_component_prefix(split_path_components(resolved_text), root_components)) kept.push_back(text);
  }
  return kept;
}

}  // namespace qz::project_context
