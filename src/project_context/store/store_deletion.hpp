#pragma once
// Deleting a project's store folder. The caller first drops every open handle
// of the project (a connection left open would keep writing into an unlinked
// file). Blocking.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "project_context/model/project_context_error.hpp"

namespace qz::project_context {

struct StoreDeletion {
  bool removed = false;           // the folder is gone
  std::string path;               // the folder that was targeted
  std::vector<std::string> remaining;  // empty, or what a failed removal left (see below)
};

// Deletes `folder` whole. A folder that is missing or cannot be examined
// counts as removed; a removal that fails is reported, not failed, with its
// error text (secrets redacted) as the one remaining entry.
StoreDeletion delete_store_dir_at(const std::filesystem::path& folder);

// Deletes <data dir>/project-context/v1/<key> after checking that the target
// is this project's folder inside the project-context store: InvalidPath
// "project key does not resolve to a store path", "deletion target is outside
// the project context store" or "deletion target is not this project's store
// directory". A removal that stops part way is logged as a warning and not
// failed: `remaining` names what is left in the folder, sorted.
Result<StoreDeletion, ProjectContextError> delete_scope_store(std::string_view project_key);

}  // namespace qz::project_context
