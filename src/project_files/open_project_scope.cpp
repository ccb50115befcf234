/*
 * Decides whether a path may be changed, in two stages. read_open_project_scope gathers canonical
 * project roots from the database, then entry_path turns a requested path into the same canonical
 * form and check_inside_open_projects compares them. The comparison is purely by path components,
 * so an entry that skipped entry_path could be misjudged.
 */
#include "project_files/open_project_scope.hpp"

#include <cstdlib>
#include <system_error>

#include "project_tasks/store/project_tasks.hpp"
#include "storage/database.hpp"
#include "storage/records/session_rows.hpp"

namespace qz::project_files {
namespace {

namespace stdfs = std::filesystem;

std::optional<stdfs::path> canonical_folder(const stdfs::path& path) {
  std::error_code error;
  stdfs::path resolved = stdfs::canonical(path, error);
  if (error || !stdfs::is_directory(resolved, error)) return std::nullopt;
  return resolved;
}

// Whether `path` is `folder` or lies beneath it, component by component.
bool is_within(const stdfs::path& path, const stdfs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

bool is_strictly_within(const stdfs::path& path, const stdfs::path& folder) {
  return path != folder && is_within(path, folder);
}

}  // namespace

OpenProjectScope read_open_project_scope(storage::Database& database, std::vector<stdfs::path> own_folders) {
  OpenProjectScope scope;
  const auto add = [&scope](const std::string& path) {
    // A stored project that no longer exists or is not a folder adds no root.
    if (auto canonical = canonical_folder(path)) scope.project_roots.push_back(std::move(*canonical));
  };
  if (auto sessions = storage::list_session_rows(database); sessions.has_value()) {
    for (const storage::PersistedSession& session : *sessions) {
      add(session.project_path);
      if (session.worktree_path.has_value()) add(*session.worktree_path);
    }
  }
  if (auto tasks = project_tasks::list_all_project_task_rows(database); tasks.has_value()) {
    for (const project_tasks::ProjectTask& task : *tasks) add(task.project_path);
  }
  for (stdfs::path& folder : own_folders) {
    // A folder that cannot be resolved stays in the list as given, so it is still refused.
    if (auto canonical = canonical_folder(folder)) folder = std::move(*canonical);
  }
  scope.own_folders = std::move(own_folders);
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    scope.home = canonical_folder(home).value_or(stdfs::path(home));
  }
  return scope;
}

std::optional<stdfs::path> entry_path(const stdfs::path& path) {
  const stdfs::path absolute = path.lexically_normal();
  // Relative paths are refused, as are "/" and "/w/app/", which end without a name.
  if (!absolute.is_absolute() || !absolute.has_filename()) return std::nullopt;
  const stdfs::path name = absolute.filename();
  if (name == "." || name == "..") return std::nullopt;
  std::error_code error;
  stdfs::path parent = stdfs::weakly_canonical(absolute.parent_path(), error);
  if (error) return std::nullopt;
  return parent / name;
}

Result<void, std::string> check_inside_open_projects(const OpenProjectScope& scope, const stdfs::path& entry,
                                                     const std::string& shown_path) {
  const auto outside = [&] { return fail("Path is outside the open projects: " + shown_path); };
  // The application's folders are tested first, so a project that encloses one does not open it.
  for (const stdfs::path& own : scope.own_folders) {
    if (is_within(entry, own)) return outside();
  }
  for (const stdfs::path& root : scope.project_roots) {
    // The file system's root and the home folder are never a project: they
    // would open everything beneath them.
    if (root == root.root_path() || (scope.home.has_value() && root == *scope.home)) continue;
    // The root itself is refused: "/w/app" admits "/w/app/a.txt" but cannot itself be deleted or
    // renamed.
    if (is_strictly_within(entry, root)) return {};
  }
  return outside();
}

}  // namespace qz::project_files
