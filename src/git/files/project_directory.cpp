/*
 * Lists one folder of a project, either from disk or from a git tree. read_project_directory
 * resolves the root, validates the relative path, picks one of the two sources and sorts what it
 * returns. The disk side walks down through open descriptors, while the tree side runs a chain of
 * git commands that turns the base tree and path into one tree object to list. Both drop ignored
 * names and links and build their entries through make_entry, so the results have the same shape.
 */
#include "git/files/project_directory.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/unicode_case.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/files/folder_entries.hpp"
#include "git/files/project_entry_names.hpp"
#include "git/files/project_paths.hpp"
#include "git/runner/git_runner.hpp"

namespace qz::git {
namespace project_directory_detail {

std::string cannot_read_folder(const IoError& error) { return "Cannot read project directory: " + error.display(); }

// Folder "src" and name "a.cpp" give "src/a.cpp"; in the root, where the folder text is empty, the
// result is "a.cpp" with no leading slash.
std::string entry_relative_path(const std::string& folder_text, const std::string& name) {
  return folder_text.empty() ? name : folder_text + "/" + name;
}

ProjectDirectoryEntry make_entry(const std::string& folder_text, std::string name, bool is_dir) {
  ProjectDirectoryEntry entry{.name = std::move(name), .relative_path = {}, .is_dir = is_dir, .extension = {}};
  entry.relative_path = entry_relative_path(folder_text, entry.name);
  if (!is_dir) {
    // The extension is a view into entry.name, so it is copied into a string of its own before the
    // entry moves on.
    if (auto extension = file_name_extension(entry.name)) entry.extension = std::string(*extension);
  }
  return entry;
}

// Opens the folder one component at a time from the canonical root, never
// through a link: what is listed is what was checked, even when the tree
// changes meanwhile.
Result<fs::UniqueFd, std::string> open_relative_folder(const std::filesystem::path& root,
                                                       const ProjectRelativePath& relative,
                                                       const std::string& relative_argument) {
  auto opened = open_folder(root, /*follow_link=*/false);
  if (!opened.has_value()) return fail(cannot_read_folder(opened.error()));
  fs::UniqueFd folder = std::move(*opened);
  const std::vector<std::filesystem::path> components(relative.path.begin(), relative.path.end());
  // With no components the loop is skipped and the root's own descriptor is returned. Otherwise
  // folder moves one step down per round, and the assignment at the end closes the parent.
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string& name = components[i].native();
    struct stat info {};
    // This lookup serves to choose the right error text. The refusal to follow a link rests on
    // open_child_folder, since the entry can change between the two calls.
    if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(cannot_read_folder(IoError::from_errno(errno)));
    }
    if (S_ISLNK(info.st_mode)) return fail(std::string("Project-relative path traverses a symbolic link"));
    if (!S_ISDIR(info.st_mode)) {
      // Only the last component gets this text. For "a/b/c" with "b" a file, the walk stops early
      // and reports ENOTDIR as a read error instead.
      if (i + 1 == components.size()) return fail("Project-relative path is not a directory: " + relative_argument);
      return fail(cannot_read_folder(IoError::from_errno(ENOTDIR)));
    }
    auto child = open_child_folder(folder.get(), name);
    if (!child.has_value()) {
      // The entry became a link after the lookup above; ELOOP gets the same text as a link found
      // there.
      if (child.error().os_code() == ELOOP) return fail(std::string("Project-relative path traverses a symbolic link"));
      return fail(cannot_read_folder(child.error()));
    }
    folder = std::move(*child);
  }
  return folder;
}

Result<std::vector<ProjectDirectoryEntry>, std::string> list_working_folder(const std::filesystem::path& root,
                                                                           const ProjectRelativePath& relative,
                                                                           const std::string& relative_argument) {
  QZ_TRY(fs::UniqueFd folder, open_relative_folder(root, relative, relative_argument));
  auto listing = list_folder(folder.get());
  if (!listing.has_value()) return fail(cannot_read_folder(listing.error()));
  // A partial listing counts as a failure here: the entries read before the error are discarded
  // rather than shown as the whole folder.
  if (listing->read_error) return fail("Cannot read project entry: " + listing->read_error->display());
  std::vector<ProjectDirectoryEntry> entries;
  for (auto& raw : listing->entries) {
    std::string name = to_valid_utf8(raw.name);
    if (is_ignored_project_entry_name(name) || raw.kind == FolderEntryKind::kLink) continue;
    entries.push_back(make_entry(relative.text, std::move(name), raw.kind == FolderEntryKind::kFolder));
  }
  return entries;
}

// Accepts a full object id only. Names such as "HEAD", short ids and anything starting with "-"
// fail, so the text cannot reach git as an option or a revision expression.
bool is_tree_id(std::string_view sha) {
  if (sha.size() != 40 && sha.size() != 64) return false;
  return std::ranges::all_of(sha, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

Result<std::string, std::string> object_type(const std::filesystem::path& root, const std::string& object) {
  QZ_TRY(std::string out, run_git_metadata_command(root, {"cat-file", "-t", object}));
  return std::string(trim_white_space(to_valid_utf8(out)));
}

// The project root's path inside its repository, checked like any relative path.
Result<std::string, std::string> project_prefix(const std::filesystem::path& root) {
  // For a project in a subfolder git prints something like "apps/web/" and a newline, so the line
  // end has to go before the slash. At the top of the repository the result is empty.
  QZ_TRY(std::string out, run_git_metadata_command(root, {"rev-parse", "--show-prefix"}));
  // Converting bad bytes would produce a different path, which could not be looked up in the tree,
  // so the prefix is refused instead.
  if (!is_valid_utf8(out)) return fail(std::string("Git project prefix is not valid UTF-8"));
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  while (!out.empty() && (out.back() == '/' || out.back() == '\\')) out.pop_back();
  QZ_TRY(ProjectRelativePath prefix, validate_project_relative_path(out));
  return std::move(prefix.text);
}

Result<std::vector<ProjectDirectoryEntry>, std::string> list_tree_folder(const std::filesystem::path& root,
                                                                        const ProjectRelativePath& relative,
                                                                        const std::string& base_tree_sha) {
  const std::string sha(trim_white_space(base_tree_sha));
  if (!is_tree_id(sha)) return fail(std::string("Invalid base tree SHA"));
  QZ_TRY(std::string base_type, object_type(root, sha));
  // The id of a commit has the right form too, and ls-tree would accept it, so the type has to be
  // checked explicitly.
  if (base_type != "tree") return fail(std::string("Base tree SHA does not identify a Git tree"));
  QZ_TRY(std::string prefix, project_prefix(root));
  // Paths in the tree start at the repository's top, not at the project. Prefix "apps/web" and
  // relative path "src" become "apps/web/src"; if either is empty no slash is added, and if both
  // are empty the base tree itself is listed.
  std::string inside = prefix;
  if (!inside.empty() && !relative.text.empty()) inside += '/';
  inside += relative.text;

  std::string tree = sha;
  if (!inside.empty()) {
    // "<sha>:<path>" resolves to the id of the object at that path. A path absent from the tree
    // makes git fail, so that case returns git's error text; the type check below catches a path
    // that names a file.
    QZ_TRY(std::string object, run_git_metadata_command(root, {"rev-parse", "--verify", sha + ":" + inside}));
    tree = std::string(trim_white_space(to_valid_utf8(object)));
    QZ_TRY(std::string type, object_type(root, tree));
    if (type != "tree") return fail("Project-relative path is not a directory: " + relative.text);
  }
  // --full-tree stops git from narrowing the listing to the working directory's own prefix, which
  // is already part of the chosen tree. -z ends records with NUL and leaves names unquoted, so
  // unusual bytes arrive as they are.
  QZ_TRY(std::string listing, run_git_metadata_command(root, {"ls-tree", "-z", "--full-tree", tree}));

  std::vector<ProjectDirectoryEntry> entries;
  std::string_view rest(listing);
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    const std::string_view record = rest.substr(0, end);
    // A last record without a closing NUL is still taken; rest then becomes empty and the loop
    // ends.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // The first tab ends the header. A name may itself contain tabs, and those stay in it.
    const auto tab = record.find('\t');
    if (record.empty() || tab == std::string_view::npos) continue;
    // "<mode> <type> <object>\t<name>"
    const std::string_view head = record.substr(0, tab);
    // For the header "100644 blob <object>" mode is "100644", after_mode is "blob <object>" and
    // type is "blob".
    const auto mode_end = head.find_first_of(" \t");
    const std::string_view mode = head.substr(0, mode_end);
    const std::string_view after_mode =
        mode_end == std::string_view::npos ? std::string_view() : trim_white_space(head.substr(mode_end));
    const std::string_view type = after_mode.substr(0, after_mode.find_first_of(" \t"));
    // 120000 is git's mode for a symbolic link; its type is "blob", so the type alone would not
    // reveal it.
    if (mode == "120000") continue;
    std::string name = to_valid_utf8(record.substr(tab + 1));
    if (is_ignored_project_entry_name(name)) continue;
    // Only a "tree" record is a folder. A submodule has type "commit" and is therefore listed with
    // is_dir false.
    entries.push_back(make_entry(relative.text, std::move(name), type == "tree"));
  }
  return entries;
}

// The lower-cased key is computed once per entry, not in every comparison. The exact name settles
// ties, so "README" comes before "readme" whatever order the source gave.
void sort_for_listing(std::vector<ProjectDirectoryEntry>& entries) {
  struct Keyed {
    std::string lowered;
    ProjectDirectoryEntry entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  // Braced initializers are evaluated left to right, so the name is lowered before the entry is
  // moved away. Swapping the two members would read a moved-from name.
  for (auto& entry : entries) keyed.push_back({to_full_unicode_lower(entry.name), std::move(entry)});
  std::ranges::sort(keyed, [](const Keyed& a, const Keyed& b) {
    if (a.entry.is_dir != b.entry.is_dir) return a.entry.is_dir;
    if (a.lowered != b.lowered) return a.lowered < b.lowered;
    return a.entry.name < b.entry.name;
  });
  entries.clear();
  for (auto& item : keyed) entries.push_back(std::move(item.entry));
}

}  // namespace project_directory_detail

// Standard output is returned untouched, because callers depend on its NUL separators and raw
// bytes; trimming is left to them.
Result<std::string, std::string> run_git_metadata_command(const std::filesystem::path& root, const GitArgs& args) {
  auto run = run_contained_git({.folder = root, .args = args}, kGitReadLimit);
  if (!run.has_value()) return fail("Git metadata command failed: " + run.error().display());
  // Here git ran but refused, so its own error output explains why. The check above covers a run
  // that gave no result at all.
  if (run->exit_code != 0) {
    return fail("Git metadata command failed: " + std::string(trim_white_space(to_valid_utf8(run->err))));
  }
  return std::move(run->out);
}

Result<std::vector<ProjectDirectoryEntry>, std::string> read_project_directory(
    const std::string& root_path, const std::string& relative_path, const std::optional<std::string>& base_tree_sha) {
  using namespace project_directory_detail;
  QZ_TRY(std::filesystem::path root, resolve_project_root(root_path));
  QZ_TRY(ProjectRelativePath relative, validate_project_relative_path(relative_path));
  // The tree form does not open the folder on disk, so it can list one that has since been deleted
  // there.
  auto entries = base_tree_sha ? list_tree_folder(root, relative, *base_tree_sha)
                               : list_working_folder(root, relative, relative_path);
  if (!entries.has_value()) return entries;
  sort_for_listing(*entries);
  return entries;
}

}  // namespace qz::git
