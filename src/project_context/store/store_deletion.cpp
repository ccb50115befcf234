#include "project_context/store/store_deletion.hpp"

#include <system_error>

#include "project_context/store/store_recovery.hpp"
#include "utils/redaction.hpp"

namespace qz::project_context {

StoreDeletion delete_store_dir_at(const std::filesystem::path& folder) {
  StoreDeletion deletion;
  deletion.path = folder.string();
  std::error_code ec;
  // A folder that cannot be examined (gone already, or out of reach) is left
  // alone and counts as removed.
  const auto status = std::filesystem::symlink_status(folder, ec);
  if (ec || !std::filesystem::exists(status)) {
    deletion.removed = true;
    return deletion;
  }
  // remove_all does not follow links inside the folder.
  std::filesystem::remove_all(folder, ec);
  if (!ec) {
    deletion.removed = true;
    return deletion;
  }
  // What was left behind is not listed: the one error tells why.
  deletion.remaining.push_back(
      utils::redact_secrets_in_text(std::filesystem::filesystem_error("cannot remove all", folder, ec).what()));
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
