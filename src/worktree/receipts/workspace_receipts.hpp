#pragma once
// Proving from the process-ownership receipts that no owned child process
// can still run in a workspace folder (or for a command gate) before the
// folder is deleted or the gate's resources released. Every doubt fails the
// proof: an unreadable receipt, an identity that cannot be read, an owning
// instance that is alive and has not retired its receipt, a receipt of a
// newer build. The writers' proof then asks the processes themselves: one
// whose working directory, program or open file lies in the workspace
// keeps it (WorkspaceInUse), unless it is one of this instance's own short
// runs (agents/process/workspace_users.hpp). The receipts are only read.
// Blocking (files, /proc): call it from the blocking pool.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "agents/process/ownership_store.hpp"
#include "agents/process/process_ownership_error.hpp"
#include "core/result.hpp"

namespace qz::worktree {

enum class ReceiptScope : std::uint8_t {
  kWriters,          // every kind but the three probes; related in either direction
  kLanguageServers,  // language servers only; bound at or inside the workspace
};

// Paths are compared component by component as canonical bytes: a receipt
// bound to the workspace, inside it, or (writers only) containing it.
[[nodiscard]] bool workspace_paths_related(std::string_view receipt_workspace, std::string_view workspace,
                                           ReceiptScope scope);

// The two entry points resolve the workspace to the canonical form receipts
// are bound under, then scan the store of the data folder. The writers' one
// needs an existing folder; the language servers' one also takes a path
// that is gone, resolved below its first existing ancestor.
Result<void, agents::ProcessOwnershipError> prove_workspace_writers_absent(const std::filesystem::path& workspace);
Result<void, agents::ProcessOwnershipError> prove_workspace_language_servers_absent(
    const std::filesystem::path& workspace);

// The scan itself, under the tracker's lock, for a workspace already in
// canonical form.
Result<void, agents::ProcessOwnershipError> prove_workspace_processes_absent(
    const agents::ProcessOwnershipContext& store, std::string_view workspace, ReceiptScope scope);

// The same scan for the receipts of one orchestration command gate, bound by
// their session id.
Result<void, agents::ProcessOwnershipError> prove_command_gate_processes_absent(std::string_view gate_id);
Result<void, agents::ProcessOwnershipError> prove_command_gate_processes_absent(
    const agents::ProcessOwnershipContext& store, std::string_view gate_id);

// The same proof for an execution as one reason text: the detail of an
// unverifiable receipt, "the owned command-gate process group could not be
// proven absent" for a bound group that still runs, otherwise the store's
// own error.
Result<void, std::string> prove_command_gate_process_absent(std::string_view execution_id);
Result<void, std::string> prove_command_gate_process_absent(const agents::ProcessOwnershipContext& store,
                                                            std::string_view execution_id);

}  // namespace qz::worktree
