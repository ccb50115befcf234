#pragma once
// Registering a started child in the process-ownership store.
//
// The child's birth identity is captured before the registry lock; under
// the lock the records are scanned: an identical registration of this
// instance is returned unchanged, a live conflicting one refuses with
// RecordMismatch, one whose owner has ended is skipped (left for start-up
// recovery), otherwise a new record is published and logged
// "[pid_tracker] Registered <Kind> PID <pid> as <recordId>".
//
// Blocking; callable from any thread.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agents/process/ownership_store.hpp"

namespace qz::agents {

// Held by registration around its scan and publication, and by the absence
// checks of other subsystems around their scans. Not re-entrant; a holder
// that panicked does not poison it.
[[nodiscard]] std::mutex& ownership_registry_lock();

// A new record takes `record_id` when one is given (the tree mark its child
// was started with, so that the record names what its tree carries), else
// a fresh id.
OwnershipResult<PersistedProcessRecord> persist_process_ownership_record(const ProcessOwnershipContext& context,
                                                                         std::uint32_t pid, OwnedProcessKind kind,
                                                                         std::optional<std::string> session_id,
                                                                         std::optional<std::string> workspace_path,
                                                                         std::string_view record_id = {});

// ForeignOwner unless the record's owner is the context's owner (instance
// id, pid and birth identity).
OwnershipResult<void> ensure_record_owned_by_this_instance(const ProcessOwnershipContext& context,
                                                           const PersistedProcessRecord& record);

// Registers a single short-lived child (a probe) with neither session nor
// workspace, under `record_id` when one is given (its tree mark).
OwnershipResult<PersistedProcessRecord> register_probe_process(std::uint32_t pid, OwnedProcessKind kind,
                                                               std::string_view record_id = {});

}  // namespace qz::agents
