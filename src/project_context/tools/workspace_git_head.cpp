/*
 * Finds the git folder that governs a workspace path and reads the branch name and commit id from
 * the files in it. read_workspace_git_head locates the folder, reads HEAD and either takes its
 * text as the id or follows a symbolic name through resolve_ref, which tries loose and packed
 * references first in that folder and then in its common folder. The texts it reports are cut to a
 * bounded length by bounded_ref_text.
 */
#include "project_context/tools/workspace_git_head.hpp"

#include <system_error>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/paths/dot_git_pointer.hpp"
#include "git/paths/git_folder_file.hpp"
#include "utils/redaction.hpp"

namespace qz::project_context {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRefTextLimit = 128;
constexpr int kGitDirSearchDepth = 25;

std::string bounded_ref_text(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  std::size_t chars = 0;
  std::size_t end = 0;
  // Each round takes one byte plus the continuation bytes (10xxxxxx) behind it, so the limit
  // counts characters and a cut does not split one: 128 two-byte characters are kept as 256 bytes.
  while (end < trimmed.size() && chars < kRefTextLimit) {
    ++end;
    while (end < trimmed.size() && (static_cast<unsigned char>(trimmed[end]) & 0xC0U) == 0x80U) ++end;
    ++chars;
  }
  return std::string(trimmed.substr(0, end));
}

// A file of the git folder `git_dir`; one reached through a link that
// leaves the folder is never taken for the repository's own.
std::optional<std::string> read_text(const fs::path& git_dir, const fs::path& name) {
  auto read = git::read_git_folder_file(git_dir, git_dir / name);
  if (!read) return std::nullopt;
  return std::move(*read);
}

// The git folder of `start` or of the nearest folder above it: a ".git"
// folder, or a ".git" file naming one on its "gitdir: " line.
std::optional<fs::path> find_git_dir(const fs::path& start) {
  fs::path folder = start;
  // Level 0 is the start folder itself, so at most 26 folders are looked at.
  for (int level = 0; level <= kGitDirSearchDepth; ++level) {
    const fs::path candidate = folder / ".git";
    std::error_code error;
    if (fs::is_directory(candidate, error)) return candidate;
    if (fs::is_regular_file(candidate, error)) {
      auto pointer = git::read_dot_git_pointer(folder, git::GitdirSpelling::kLenient);
      // A ".git" file that cannot be followed ends the search; going on upwards would report the
      // state of an enclosing repository instead.
      if (!pointer) return std::nullopt;
      return std::move(pointer->git_dir);
    }
    if (!folder.has_parent_path() || folder.parent_path() == folder) break;
    folder = folder.parent_path();
  }
  return std::nullopt;
}

// A reference name that stays inside the git folder.
bool is_safe_ref_name(std::string_view name) {
  if (!name.starts_with("refs/") || name.find('\\') != std::string_view::npos) return false;
  // The bound is inclusive so that a trailing slash produces a last, empty segment: for
  // "refs/heads/" start reaches 11, the size of the name, and the name is refused.
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view segment = name.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

std::optional<std::string> read_loose_ref(const fs::path& git_dir, std::string_view name) {
  const auto text = read_text(git_dir, fs::path(std::string(name)));
  if (!text || is_blank(*text)) return std::nullopt;
  return bounded_ref_text(*text);
}

std::optional<std::string> resolve_ref(const fs::path& git_dir, std::string_view name) {
  // The loose file goes first because git updates it without rewriting packed-refs, which may
  // still hold an older id.
  if (auto loose = read_loose_ref(git_dir, name)) return loose;
  if (auto packed = lookup_packed_ref(git_dir, name)) return packed;
  // A linked worktree keeps its own HEAD but shares its branches through the common folder, so the
  // same two lookups are repeated there.
  const auto common_dir = git::read_commondir(git_dir);
  if (!common_dir) return std::nullopt;
  if (auto loose = read_loose_ref(*common_dir, name)) return loose;
  return lookup_packed_ref(*common_dir, name);
}

}  // namespace

std::optional<std::string> lookup_packed_ref(const fs::path& git_dir, std::string_view ref_name) {
  const auto text = read_text(git_dir, "packed-refs");
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_white_space(line);
    // "#" begins the header and "^" gives the peeled object of the tag on the line before; neither
    // line names a reference.
    if (line.empty() || line.starts_with('#') || line.starts_with('^')) continue;
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    if (trim_white_space(line.substr(space + 1)) != ref_name) continue;
    const std::string_view id = line.substr(0, space);
    if (is_blank(id)) continue;
    return bounded_ref_text(id);
  }
  return std::nullopt;
}

GitHeadState read_workspace_git_head(std::string_view workspace_path) {
  const std::string_view trimmed = trim_white_space(workspace_path);
  if (trimmed.empty()) return {};
  const auto git_dir = find_git_dir(fs::path(std::string(trimmed)));
  if (!git_dir) return {};
  const auto text = read_text(*git_dir, "HEAD");
  if (!text) return {};
  const std::string_view head = trim_white_space(*text);
  if (head.empty()) return {};
  GitHeadState state;
  if (head.size() > 4 && head.starts_with("ref: ")) {
    const std::string_view name = trim_white_space(head.substr(5));
    // A refused name leaves the branch absent too, not just the commit.
    if (!is_safe_ref_name(name)) return {};
    if (name.starts_with("refs/heads/")) {
      // Redaction comes before the cut, since a secret cut short might no longer be recognised. 11
      // is the length of "refs/heads/".
      std::string branch = bounded_ref_text(utils::redact_secrets_in_text(name.substr(11)));
      if (!branch.empty()) state.branch = std::move(branch);
    }
    // A branch without a first commit has no reference yet, so the branch may be set while the
    // commit is absent.
    state.head = resolve_ref(*git_dir, name);
    return state;
  }
  // A detached HEAD holds the id itself, so there is no branch to report.
  state.head = bounded_ref_text(head);
  return state;
}

}  // namespace qz::project_context
