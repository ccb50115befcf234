#include "project_context/store/store_deletion.hpp"

#include <system_error>

#include "project_context/store/store_recovery.hpp"

namespace qz::project_context {

StoreDeletion delete_store_dir_at(const std::filesystem::path& folder) {
  StoreDeletion deletion;
  deletion.path = folder.string();
  std::error_code ec;
  // remove_all does not follow links inside the folder.
  std::filesystem::remove_all(folder, ec);
  if (!std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) {
    deletion.removed = true;
    return deletion;
  }
  std::error_code walk_error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, walk_error);
       !walk_error && it != std::filesystem::recursive_directory_iterator(); it.increment(walk_error)) {
    deletion.remaining.push_back(it->path().string());
  }
  if (deletion.remaining.empty()) deletion.remaining.push_back(folder.string());
  return deletion;
}

Result<StoreDeletion, ProjectContextError> delete_scope_store(std::string_view project_key) {
  auto folder = context_store_path(project_key);
  if (!folder) return fail(ProjectContextError::invalid_path("project key does not resolve to a store path"));
  const auto root = folder->parent_path();
  if (root.filename() != "v1" || root.parent_path().filename() != "project-context") {
    return fail(ProjectContextError::invalid_path("deletion target is outside the project context store"));
  }
  if (folder->filename() != std::string(project_key)) {
    return fail(ProjectContextError::invalid_path("deletion target is not this project's store directory"));
  }
  return delete_store_dir_at(*folder);
}

}  // namespace qz::project_context
