/*
 * Lists the files of a folder tree as paths relative to a base. Both listings run the same
 * recursive walk and differ in the folder names they skip, the files they keep and the depth they
 * allow. One set of folder identities, seeded with the starting folder, is shared by the whole
 * recursion. Results are appended to `out` in directory order, so a caller that needs a stable
 * order sorts them, and a folder that cannot be opened adds nothing.
 */
#include "documentation/spec_writer/project_walks.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/utf8.hpp"

namespace qz::documentation {
namespace {

using Visited = std::set<FolderIdentity>;

// The folder's identity when `path` is one (links followed).
std::optional<FolderIdentity> folder_identity(const std::filesystem::path& path) {
  struct stat metadata {};
  // A dangling link fails here too and gives none, so walk hands it on as a file.
  if (::stat(path.c_str(), &metadata) != 0 || !S_ISDIR(metadata.st_mode)) return std::nullopt;
  return FolderIdentity{metadata.st_dev, metadata.st_ino};
}

// `depth` counts the folder levels still to be read, and none means no limit. With 1, only the
// files directly in `dir` are reported, since its subfolders are entered with 0 and return at
// once.
template <class Skip, class File>
void walk(const std::filesystem::path& dir, std::optional<std::size_t> depth, Visited& visited, const Skip& skip,
          const File& file) {
  if (depth && *depth == 0) return;
  std::error_code error;
  std::filesystem::directory_iterator entries(dir, error);
  if (error) return;
  for (auto entry = entries; entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    if (error) return;
    std::string name = entry->path().filename().string();
    // A name that is not UTF-8 is compared as empty, so it matches no skipped name and such a
    // folder is still entered.
    if (!is_valid_utf8(name)) name.clear();
    if (const auto identity = folder_identity(entry->path())) {
      // The name is tested before the identity is recorded, so a skipped folder is not marked as
      // visited. A link called "out" that points to "dist" is therefore still walked.
      if (skip(name) || !visited.insert(*identity).second) continue;
      walk(entry->path(), depth ? std::optional<std::size_t>(*depth - 1) : std::nullopt, visited, skip, file);
      continue;
    }
    file(entry->path(), name);
  }
}

Visited starting_at(const std::filesystem::path& dir) {
  Visited visited;
  if (const auto identity = folder_identity(dir)) visited.insert(*identity);
  return visited;
}

}  // namespace

void collect_files_to_depth(const std::filesystem::path& dir, std::size_t depth, const std::filesystem::path& base,
                            std::vector<std::string>& out) {
  constexpr std::array<std::string_view, 4> kSkipped = {".git", "dist", "build", "node_modules"};
  Visited visited = starting_at(dir);
  walk(
      dir, depth, visited,
      [&](const std::string& name) { return std::find(kSkipped.begin(), kSkipped.end(), name) != kSkipped.end(); },
      [&](const std::filesystem::path& path, const std::string&) {
        // The path is made relative by its text alone, so a file reached through a link keeps the
        // link's name. `dir` and `base` must both be absolute or both relative, or the result is
        // empty.
        out.push_back(path.lexically_relative(base).string());
      });
}

void collect_named_files(const std::filesystem::path& dir, const std::vector<std::string>& names,
                         const std::filesystem::path& base, std::vector<std::string>& out) {
  constexpr std::array<std::string_view, 7> kSkipped = {".git",   "dist",        ".next",       "build",
                                                        "target", "__pycache__", "node_modules"};
  Visited visited = starting_at(dir);
  walk(
      dir, std::nullopt, visited,
      [&](const std::string& name) { return std::find(kSkipped.begin(), kSkipped.end(), name) != kSkipped.end(); },
      [&](const std::filesystem::path& path, const std::string& name) {
        if (std::find(names.begin(), names.end(), name) != names.end()) {
          out.push_back(path.lexically_relative(base).string());
        }
      });
}

}  // namespace qz::documentation
