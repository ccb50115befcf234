#include "project_context/store/store_deletion.hpp"

#include <algorithm>
#include <system_error>

#include "core/log/log.hpp"
#include "core/utf8.hpp"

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

namespace {

// The names left in `folder` after a removal that stopped part way, sorted by
// bytes; the folder's own name when it cannot be listed or holds nothing more
// (its own removal failed), so a folder still there is never reported gone.
std::vector<std::string> entries_left_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(to_valid_utf8(it->path().filename().native()));
  }
  if (ec || names.empty()) {
    const auto own = folder.filename().native();
    return {own.empty() ? std::string("store") : to_valid_utf8(own)};
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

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
  StoreDeletion deletion;
  deletion.path = folder->string();
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(*folder, ec);
  if (ec || !std::filesystem::exists(status)) {
    deletion.removed = true;
    return deletion;
  }
  // remove_all does not follow links inside the folder.
  std::filesystem::remove_all(*folder, ec);
  if (ec) {
    QZ_LOG_WARN("quillarbor_lib::project_context::storage::recovery", "project context deletion incomplete: {}",
                utils::redact_secrets_in_text(ec.message()));
  }
  std::error_code examined;
  if (std::filesystem::symlink_status(*folder, examined).type() != std::filesystem::file_type::not_found) {
    deletion.remaining = entries_left_in(*folder);
  }
  deletion.removed = deletion.remaining.empty();
  return deletion;
}

}  // namespace qz::project_context
