/*
 * Decides by plain substring search whether an action is mentioned on both its calling and its
 * handling side. check_action_parity picks the search text, resolves the paths against the root
 * and asks path_references_any, which reads a single file or walks a folder until the first hit.
 * Listings and texts go through a ParityReadCache, so checks that share one see a folder or kept
 * text as it was when first read. The cache takes no lock, so one run must use it from one thread
 * at a time.
 */
#include "documentation/spec_writer/action_parity.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "documentation/spec_writer/project_walks.hpp"
#include "platform/fs/read_file.hpp"

namespace qz::documentation {
namespace {

// Compared with the exact name of a folder met during a walk; a path that itself names such a
// folder is still searched.
constexpr std::array<std::string_view, 8> kSkippedFolders = {".git",  "dist",   "build",       ".next",
                                                             ".venv", "target", "__pycache__", "node_modules"};

// Splits at each bar, trims the pieces and drops blank ones, since an empty piece would be found
// in every text. "save | |load" gives "save" and "load"; a blank needle gives an empty list.
std::vector<std::string> alternatives_of(std::string_view needle) {
  std::vector<std::string> alternatives;
  std::size_t start = 0;
  while (start <= needle.size()) {
    const std::size_t bar = needle.find('|', start);
    const std::string_view piece =
        trim_white_space(needle.substr(start, bar == std::string_view::npos ? needle.npos : bar - start));
    if (!piece.empty()) alternatives.emplace_back(piece);
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return alternatives;
}

struct ListedEntry {
  std::filesystem::path path;
  std::string name;
  // Filled by stat, so for a link it describes the target.
  struct stat metadata {};
};

}  // namespace

// What one parity run has read: every action walks the same tree, so each
// folder is listed and each file read once per run.
class ParityReadCache {
 public:
  const std::vector<ListedEntry>* listing(const std::filesystem::path& dir) {
    // The slot stays empty when the folder cannot be opened, so it is not tried again with this
    // cache. Returned pointers survive later insertions because an unordered_map does not move its
    // elements when it grows; the recursive walk relies on that.
    auto [slot, added] = listings_.try_emplace(dir.string());
    if (!added) return slot->second ? &*slot->second : nullptr;
    std::error_code error;
    std::filesystem::directory_iterator entries(dir, error);
    if (error) return nullptr;
    std::vector<ListedEntry> listed;
    for (auto entry = entries; entry != std::filesystem::directory_iterator(); entry.increment(error)) {
      if (error) break;
      ListedEntry item{.path = entry->path(), .name = entry->path().filename().string(), .metadata = {}};
      // The name serves only the skip list. One that is not valid UTF-8 is blanked there, while
      // the entry keeps its real path and is still searched.
      if (!is_valid_utf8(item.name)) item.name.clear();
      // A dangling link fails here and is left out of the listing.
      if (::stat(item.path.c_str(), &item.metadata) != 0) continue;
      listed.push_back(std::move(item));
    }
    slot->second = std::move(listed);
    return &*slot->second;
  }

  // The file's text when it may be searched (not above 2 MiB, no zero byte
  // in its first 8 KiB, readable); none otherwise.
  const std::string* text(const std::filesystem::path& file, std::uintmax_t size) {
    if (size > kParityLargestFile) return nullptr;
    // After a failed read or a zero byte in the probe the slot stays empty, which marks the file
    // as not searchable for later calls.
    auto [slot, added] = texts_.try_emplace(file.string());
    if (!added) return slot->second ? &*slot->second : nullptr;
    auto bytes = fs::read_file(file, {.no_follow = false, .max_bytes = kParityLargestFile});
    if (!bytes.has_value()) return nullptr;
    const std::string_view probe = std::string_view(*bytes).substr(0, kParityBinaryProbe);
    if (probe.find('\0') != std::string_view::npos) return nullptr;
    // Once the total would pass 64 MiB the slot is removed, because an empty one would read as not
    // searchable next time. The text then lives in uncached_, which the next text that does not
    // fit overwrites, so a caller must finish with the pointer before asking for another file.
    if (cached_bytes_ + bytes->size() > kCacheBytes) {
      texts_.erase(slot);
      uncached_ = std::move(*bytes);
      return &uncached_;
    }
    cached_bytes_ += bytes->size();
    slot->second = std::move(*bytes);
    return &*slot->second;
  }

 private:
  static constexpr std::size_t kCacheBytes = std::size_t{64} << 20;
  std::unordered_map<std::string, std::optional<std::vector<ListedEntry>>> listings_;
  std::unordered_map<std::string, std::optional<std::string>> texts_;
  std::size_t cached_bytes_ = 0;
  std::string uncached_;
};

namespace {

bool file_text_references_any(const std::filesystem::path& file, std::uintmax_t size,
                              const std::vector<std::string>& alternatives, ParityReadCache& cache) {
  const std::string* text = cache.text(file, size);
  if (text == nullptr) return false;
  // Most files hold no alternative: look first, validate the text only on a hit.
  const bool hit = std::any_of(alternatives.begin(), alternatives.end(), [&](const std::string& alternative) {
    return text->find(alternative) != std::string::npos;
  });
  // Text that is not valid UTF-8 counts as no reference even when its bytes match.
  return hit && is_valid_utf8(*text);
}

// Depth-first search that stops at the first hit. An unreadable folder or file counts as holding
// nothing, so it does not end the walk.
bool directory_references_any(const std::filesystem::path& dir, const std::vector<std::string>& alternatives,
                              std::set<FolderIdentity>& visited, ParityReadCache& cache) {
  const auto* entries = cache.listing(dir);
  if (entries == nullptr) return false;
  for (const auto& entry : *entries) {
    if (S_ISDIR(entry.metadata.st_mode)) {
      if (std::find(kSkippedFolders.begin(), kSkippedFolders.end(), entry.name) != kSkippedFolders.end()) continue;
      // Device and inode identify the folder whatever path led to it, so a link back to a parent
      // cannot make the recursion endless.
      if (!visited.insert({entry.metadata.st_dev, entry.metadata.st_ino}).second) continue;
      if (directory_references_any(entry.path, alternatives, visited, cache)) return true;
    } else if (S_ISREG(entry.metadata.st_mode)) {
      const auto size = static_cast<std::uintmax_t>(entry.metadata.st_size);
      if (file_text_references_any(entry.path, size, alternatives, cache)) return true;
    }
  }
  return false;
}

// False for a missing path, a needle without alternatives, and anything that is neither a regular
// file nor a folder.
bool path_references_any(const std::filesystem::path& path, std::string_view needle, ParityReadCache& cache) {
  struct stat metadata {};
  if (::stat(path.c_str(), &metadata) != 0) return false;
  const auto alternatives = alternatives_of(needle);
  if (alternatives.empty()) return false;
  if (S_ISREG(metadata.st_mode)) {
    return file_text_references_any(path, static_cast<std::uintmax_t>(metadata.st_size), alternatives, cache);
  }
  if (!S_ISDIR(metadata.st_mode)) return false;
  // The start folder counts as visited from the outset. The set belongs to one search, so the next
  // needle walks the same folders again, from the cached listings.
  std::set<FolderIdentity> visited{{metadata.st_dev, metadata.st_ino}};
  return directory_references_any(path, alternatives, visited, cache);
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += texts[i];
  }
  return out;
}

bool references(const std::filesystem::path& root, std::string_view path, std::string_view needle,
                ParityReadCache& cache) {
  return path_references_any(resolve_parity_path(root, path), needle, cache);
}

}  // namespace

std::optional<std::filesystem::path> parity_project_root(const std::string& project_root) {
  std::error_code error;
  // Tested first because canonical also succeeds for a plain file.
  if (!std::filesystem::is_directory(project_root, error)) return std::nullopt;
  auto root = std::filesystem::canonical(project_root, error);
  if (error) return std::nullopt;
  return root;
}

// "src/api.py::save" becomes root/src/api.py. With nothing before the "::" the result is the root
// itself.
std::filesystem::path resolve_parity_path(const std::filesystem::path& root, std::string_view path) {
  const std::filesystem::path named(path.substr(0, path.find("::")));
  return named.is_absolute() ? named : root / named;
}

bool path_references_any(const std::filesystem::path& path, std::string_view needle) {
  ParityReadCache cache;
  return path_references_any(path, needle, cache);
}

// Built here, where the class is complete; the shared_ptr remembers how to destroy it, so holders
// need only the forward declaration.
std::shared_ptr<ParityReadCache> new_parity_read_cache() { return std::make_shared<ParityReadCache>(); }

ActionParityResult check_action_parity(const std::filesystem::path& root, const ActionParityRequest& request) {
  ParityReadCache cache;
  return check_action_parity(root, request, cache);
}

// A wire name that is not blank replaces the action as search text on both sides; the action then
// appears only in the result and the PASS detail. The three flags are worked out independently,
// and the status reports the first failing one in the order caller, handler, stub markers.
ActionParityResult check_action_parity(const std::filesystem::path& root, const ActionParityRequest& request,
                                       ParityReadCache& cache) {
  const bool wire_given = request.wire && !is_blank(*request.wire);
  const std::string needle = wire_given ? std::string(trim_white_space(*request.wire)) : request.action;
  const std::string_view kind = wire_given ? "wire" : "action";

  std::vector<std::string> callers;
  if (!is_blank(request.caller_path)) callers.push_back(request.caller_path);
  for (const auto& caller : request.caller_paths) {
    if (is_blank(caller) || std::find(callers.begin(), callers.end(), caller) != callers.end()) continue;
    callers.push_back(caller);
  }
  // "." resolves to the project root, so without a caller path the whole tree is searched.
  if (callers.empty()) callers.emplace_back(".");

  ActionParityResult result;
  result.action = request.action;
  result.caller_present = std::any_of(callers.begin(), callers.end(), [&](const std::string& caller) {
    return references(root, caller, needle, cache);
  });
  const auto handler = resolve_parity_path(root, request.handler_path);
  struct stat metadata {};
  result.handler_present = path_references_any(handler, needle, cache);
  // The stat keeps a missing handler from counting as stub-free merely because no marker was found
  // in it. For a folder, one marker in any searched file below it is enough to fail.
  result.handler_stub_free =
      ::stat(handler.c_str(), &metadata) == 0 && !path_references_any(handler, kParityStubMarkers, cache);
  const std::string label = wire_given ? fmt::format(" (wire for action '{}')", request.action) : std::string();

  // The wording matters beyond display: detail_names_handler_gap searches it for phrases such as
  // "does not reference" and "NotImplemented" to decide whether a failure becomes a note. The
  // missing-caller text has no such phrase of its own.
  if (!result.caller_present) {
    result.status = "FAIL";
    result.detail = fmt::format("no caller path in [{}] references {} '{}'", joined(callers), kind, needle);
  } else if (!result.handler_present) {
    result.status = "FAIL";
    result.detail = fmt::format(
        "handler path '{}' does not reference {} '{}' \u2014 the other side of this call has not been implemented",
        request.handler_path, kind, needle);
  } else if (result.handler_stub_free) {
    result.status = "PASS";
    result.detail = fmt::format("caller + handler both reference '{}' and handler is stub-free{}", needle, label);
  } else {
    result.status = "FAIL";
    result.detail = fmt::format(
        "handler path '{}' contains a stub/NotImplemented/unknown-action marker \u2014 implementation is incomplete",
        request.handler_path);
  }
  return result;
}

}  // namespace qz::documentation
