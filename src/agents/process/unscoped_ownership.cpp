/*
 * Records a child that has no session by resolving its directory, then the store, then writing the
 * record, with every failure turned into text.
 */
#include "agents/process/unscoped_ownership.hpp"

#include "agents/process/ownership_context.hpp"
#include "agents/process/ownership_registration.hpp"
#include "utils/workspace_directory.hpp"

namespace qz::agents {

Result<PersistedProcessRecord, std::string> register_unscoped_process_ownership(std::uint32_t pid,
                                                                               OwnedProcessKind kind,
                                                                               std::string_view workspace_dir,
                                                                               std::string_view record_id) {
  // Comes first, so a bad directory returns before the store is resolved or a record written.
  QZ_TRY(auto workspace, utils::resolve_existing_directory(workspace_dir));
  auto context = resolve_process_ownership_paths();
  if (!context.has_value()) return fail(context.error().display());
  // nullopt is the missing session id.
  auto record = persist_process_ownership_record(*context, pid, kind, std::nullopt, std::move(workspace), record_id);
  if (!record.has_value()) return fail(record.error().display());
  return std::move(*record);
}

}  // namespace qz::agents
