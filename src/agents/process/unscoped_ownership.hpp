#pragma once
// Ownership records of children that belong to no session (one-shot runs):
// the record's workspace is the canonical form of the child's working
// directory (utils/workspace_directory.hpp).
//
// Blocking (file system); callable from any thread.

#include <cstdint>
#include <string_view>

#include "agents/process/ownership_store.hpp"
#include "core/result.hpp"

namespace qz::agents {

// Resolves `workspace_dir` (its failure text is the error), then writes the
// record with no session id, under `record_id` when one is given (the
// child's tree mark). Errors display as the resolver's text or the store's.
Result<PersistedProcessRecord, std::string> register_unscoped_process_ownership(std::uint32_t pid,
                                                                               OwnedProcessKind kind,
                                                                               std::string_view workspace_dir,
                                                                               std::string_view record_id = {});

}  // namespace qz::agents
