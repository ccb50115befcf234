#pragma once
// Whether an active merge integration run owns a path another command is
// about to write. A run owns its project checkout and its source worktree;
// once its integration is verified only the worktree stays owned. A row
// that no longer decodes owns both. A path inside as written, or (resolved)
// inside the directory the entry resolves to, is owned; the write path's
// resolved form is computed here unless the caller hands it in. Blocking
// (file system); never fails: a path that cannot be resolved simply does
// not match.

#include <optional>
#include <string>
#include <string_view>

#include "storage/merge_integration/merge_integration_run.hpp"

namespace qz::merge_integration {

[[nodiscard]] bool integration_owns_path(const storage::ActiveMergeIntegrationEntry& entry, std::string_view write_path,
                                         const std::optional<std::string>& canonical_write_path = std::nullopt);

}  // namespace qz::merge_integration
