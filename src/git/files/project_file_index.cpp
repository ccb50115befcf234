#include "git/files/project_file_index.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

#include "core/utf8.hpp"
#include "git/files/folder_entries.hpp"
#include "git/files/project_entry_names.hpp"
#include "git/files/project_paths.hpp"
#include "git/runner/git_runner.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::git {
namespace project_file_index_detail {

// The files git lists, kept when they are plain files on disk now: a
// tracked file deleted from disk, a link and a submodule folder are dropped.
// Nothing when git cannot answer.
std::optional<ProjectFileIndex> index_from_git(const std::filesystem::path& root, std::size_t limit) {
  auto run = run_contained_git(
      {.folder = root, .args = {"ls-files", "-z", "--cached", "--others", "--exclude-standard"}}, kGitReadLimit);
  if (!run.has_value() || run->exit_code != 0) return std::nullopt;
  auto root_folder = open_folder(root, /*follow_link=*/false);
  if (!root_folder.has_value()) return std::nullopt;

  ProjectFileIndex index;
  std::string_view rest(run->out);
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    const std::string_view piece = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (piece.empty()) continue;
    auto relative = validate_project_relative_path(piece);
    if (!relative.has_value() || relative->text.empty()) continue;
    struct stat info {};
    // Looked up by its own bytes and without following a link at the end;
    // only the path is answered, nothing of the file is read.
    if (::fstatat(root_folder->get(), relative->text.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(info.st_mode) || S_ISDIR(info.st_mode)) continue;
    index.paths.push_back(to_valid_utf8(relative->text));
  }
  std::ranges::sort(index.paths);
  const auto [first, last] = std::ranges::unique(index.paths);
  index.paths.erase(first, last);
  if (index.paths.size() > limit) {
    index.paths.resize(limit);
    index.truncated = true;
  }
  return index;
}

// Folders still to walk are kept as their relative bytes, not as open
// descriptors, so a wide tree cannot use up the process's descriptors; each
// is reopened beneath the root without passing through a link.
struct PendingFolder {
  std::filesystem::path relative_bytes;
  std::string prefix;
};

Result<fs::UniqueFd, std::string> open_pending_folder(int root, const PendingFolder& pending) {
  if (pending.relative_bytes.empty()) {
    fs::UniqueFd copy(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!copy) return fail("Cannot read project directory: " + IoError::from_errno(errno).display());
    return copy;
  }
  auto opened = fs::open_beneath(root, pending.relative_bytes, O_RDONLY | O_DIRECTORY);
  if (!opened.has_value()) return fail("Cannot read project directory: " + opened.error().io.display());
  return std::move(*opened);
}

Result<ProjectFileIndex, std::string> index_from_disk(const std::filesystem::path& root, std::size_t limit) {
  auto root_folder = open_folder(root, /*follow_link=*/false);
  if (!root_folder.has_value()) return fail("Cannot read project directory: " + root_folder.error().display());
  ProjectFileIndex index;
  std::vector<PendingFolder> stack{{}};
  while (!stack.empty()) {
    const PendingFolder current = std::move(stack.back());
    stack.pop_back();
    QZ_TRY(fs::UniqueFd folder, open_pending_folder(root_folder->get(), current));
    auto listing = list_folder(folder.get());
    if (!listing.has_value()) return fail("Cannot read project directory: " + listing.error().display());
    if (listing->read_error) return fail("Cannot read project entry: " + listing->read_error->display());
    auto& entries = listing->entries;
    std::ranges::sort(entries, {}, &FolderEntry::name);
    for (const FolderEntry& entry : entries) {
      const std::string name = to_valid_utf8(entry.name);
      if (is_ignored_project_entry_name(name) || entry.kind == FolderEntryKind::kLink) continue;
      std::string relative = current.prefix.empty() ? name : current.prefix + "/" + name;
      if (entry.kind == FolderEntryKind::kFolder) {
        stack.push_back({current.relative_bytes / entry.name, std::move(relative)});
        continue;
      }
      if (index.paths.size() >= limit) {
        index.truncated = true;
        std::ranges::sort(index.paths);
        return index;
      }
      index.paths.push_back(std::move(relative));
    }
  }
  std::ranges::sort(index.paths);
  return index;
}

}  // namespace project_file_index_detail

Result<ProjectFileIndex, std::string> read_project_file_index(const std::string& root_path, std::uint64_t limit) {
  using namespace project_file_index_detail;
  QZ_TRY(std::filesystem::path root, resolve_project_root(root_path));
  const std::size_t effective = limit == 0 ? 1 : static_cast<std::size_t>(std::min(limit, kProjectFileIndexMaxPaths));
  if (auto from_git = index_from_git(root, effective)) return std::move(*from_git);
  return index_from_disk(root, effective);
}

}  // namespace qz::git
