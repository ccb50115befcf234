/*
 * Decides from stored process receipts whether a workspace or command gate is free of owned
 * processes. The public functions validate or resolve their subject and end in one scan, which
 * reads the receipts under the registry lock and hands each readable one to the check for known or
 * for newer kinds. Those checks first ask whether the receipt concerns the target, then whether
 * its child and its owner are gone. The first receipt that blocks the proof ends the scan with its
 * error. For writers, a look at the running processes follows a clean scan.
 */
#include "worktree/receipts/workspace_receipts.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "agents/process/ownership_claim.hpp"
#include "agents/process/ownership_context.hpp"
#include "agents/process/ownership_registration.hpp"
#include "agents/process/process_classification.hpp"
#include "agents/process/workspace_users.hpp"
#include "utils/workspace_directory.hpp"

namespace qz::worktree {

using agents::InspectedOwnershipRecord;
using agents::OwnedProcessKind;
using agents::PersistedProcessRecord;
using agents::ProcessIdentityState;
using Error = agents::ProcessOwnershipError;

namespace workspace_receipts_detail {

// What one scan looks for: a workspace (bound by its folder) or a command
// gate (bound by its execution id).
struct ReceiptTarget {
  // Selects the meaning of subject: an execution id when true, a canonical workspace path when
  // false.
  bool gate = false;
  std::string subject;
  // Read only for workspace targets; a gate matches by kind and exact id.
  ReceiptScope scope = ReceiptScope::kWriters;
};

// kUnbound means the receipt lacks the field the target is matched by, so it can be neither tied
// to the target nor ruled out.
enum class Binding : std::uint8_t { kUnrelated, kBound, kUnbound };

// A replaced process counts as gone because its pid now belongs to another process. An unknown
// state does not count, which keeps the proof failing on doubt.
bool gone(ProcessIdentityState state) {
  return state == ProcessIdentityState::kReplaced || state == ProcessIdentityState::kAbsent;
}

// Writers are defined by exclusion, so a kind added to the enum later counts as a writer unless it
// is listed here.
bool kind_in_scope(const ReceiptTarget& target, OwnedProcessKind kind) {
  if (target.gate) return kind == OwnedProcessKind::kOrchestrationCommandGateGroup;
  switch (target.scope) {
    case ReceiptScope::kWriters:
      return kind != OwnedProcessKind::kClaudeHandshakeProbe && kind != OwnedProcessKind::kClaudeAuthProbe &&
             kind != OwnedProcessKind::kCodexAuthProbe;
    case ReceiptScope::kLanguageServers:
      return kind == OwnedProcessKind::kLanguageServer || kind == OwnedProcessKind::kLanguageServerGroup;
  }
  return false;
}

// Gates compare the session id for exact equality, while workspaces compare paths and so also
// match nested folders.
Binding binding_of(const ReceiptTarget& target, const PersistedProcessRecord& record) {
  const auto& bound = target.gate ? record.session_id : record.workspace_path;
  if (!bound) return Binding::kUnbound;
  const bool related =
      target.gate ? *bound == target.subject : workspace_paths_related(*bound, target.subject, target.scope);
  return related ? Binding::kBound : Binding::kUnrelated;
}

// The error for a receipt that leaves the question open; the detail carries the reason that
// absence_reason later hands out for gates.
Error unverifiable(const ReceiptTarget& target, const PersistedProcessRecord& record, std::string reason) {
  Error error;
  error.kind = target.gate ? Error::Kind::kGateAbsenceUnverifiable : Error::Kind::kWorkspaceAbsenceUnverifiable;
  error.subject = target.subject;
  error.record_id = record.record_id;
  error.detail = std::move(reason);
  return error;
}

// The error for a process known to be running and bound to the target. It carries the child's pid
// but sets no detail text.
Error still_owns(const ReceiptTarget& target, const PersistedProcessRecord& record) {
  Error error;
  error.kind = target.gate ? Error::Kind::kGateStillOwnsProcess : Error::Kind::kWorkspaceStillOwnsProcess;
  error.subject = target.subject;
  error.pid = record.child.pid;
  error.record_id = record.record_id;
  return error;
}

// An owner whose identity cannot be read is not gone, so its receipt keeps blocking.
bool owner_gone(const PersistedProcessRecord& record) {
  return gone(agents::check_process_identity(record.owner.process));
}

// A receipt of a kind this build knows.
Result<void, Error> check_known_receipt(const ReceiptTarget& target, const PersistedProcessRecord& record) {
  if (!kind_in_scope(target, record.kind)) return {};
  const Binding binding = binding_of(target, record);
  if (binding == Binding::kUnrelated) return {};
  const bool bound = binding == Binding::kBound;
  const ProcessIdentityState child = agents::classify_owned_process(record);
  if (gone(child)) {
    // A gate's unbound receipt whose child is gone cannot block the gate.
    if (target.gate && !bound) return {};
    // With both child and owner gone, the receipt is only a leftover. While the owner may be
    // alive, a dead child is not enough: the owner must retire the receipt first.
    if (owner_gone(record)) return {};
    std::string reason;
    if (target.gate) {
      reason = "the live owning Quillarbor instance has not retired its exact process receipt";
    } else if (bound) {
      reason = "the live owning Quillarbor instance has not retired its exact workspace process receipt";
    } else {
      reason = "the live owning Quillarbor instance has not retired its legacy unbound workspace process receipt";
    }
    return fail(unverifiable(target, record, std::move(reason)));
  }
  // Failing to read the state is not proof of absence, so even an unbound receipt blocks here.
  if (child == ProcessIdentityState::kUnknown) {
    std::string reason = target.gate ? "the owned command-gate process group could not be proven absent"
                         : agents::is_process_group_kind(record.kind)
                             ? "the owned process group could not be proven absent"
                             : "the exact child birth identity could not be read";
    return fail(unverifiable(target, record, std::move(reason)));
  }
  // The child is neither gone nor unknown at this point, so it counts as running. Only a bound
  // receipt can name the target as its holder; an unbound one might belong anywhere and is
  // reported as unverifiable.
  if (bound) return fail(still_owns(target, record));
  return fail(unverifiable(target, record,
                           target.gate ? std::string("a live legacy orchestration command-gate group has no execution binding")
                                       : fmt::format("a live legacy {} process has no workspace binding",
                                                     agents::debug_name(record.kind))));
}

// A receipt written by a newer build: its kind is unknown, so every kind counts.
Result<void, Error> check_newer_receipt(const ReceiptTarget& target, const PersistedProcessRecord& record,
                                        const std::string& kind) {
  // No scope filter applies, so even a language-server proof is blocked by a related receipt of an
  // unknown kind.
  if (binding_of(target, record) == Binding::kUnrelated) return {};
  const std::string newer = fmt::format("ownership record holds process kind `{}` written by a newer Quillarbor build", kind);
  // The child's identity is checked directly rather than through classify_owned_process, which
  // takes the whole record with its kind. Unlike a known kind, an unbound receipt with a dead
  // child still blocks a gate until its owner is gone.
  if (gone(agents::check_process_identity(record.child))) {
    if (owner_gone(record)) return {};
    return fail(unverifiable(
        target, record,
        target.gate ? newer + ", and its live or unverifiable owner has not retired the receipt"
                    : fmt::format("the live owning Quillarbor instance has not retired its `{}` workspace process receipt",
                                  kind)));
  }
  // A bound child that may still run is also reported as unverifiable, never as still owning the
  // target.
  return fail(unverifiable(target, record, newer));
}

bool vanished(const std::filesystem::path& path) {
  std::error_code ec;
  return !std::filesystem::exists(std::filesystem::symlink_status(path, ec)) && !ec;
}

Result<void, Error> scan_receipts(const agents::ProcessOwnershipContext& store, const ReceiptTarget& target) {
  // Held from the listing to the last check, so code taking the same lock cannot add or retire
  // receipts midway.
  std::lock_guard registry(agents::ownership_registry_lock());
  // Creating the folders first gives the listing something to read when no receipt was ever
  // written.
  QZ_TRY_VOID(agents::create_ownership_directories(store));
  QZ_TRY(auto paths, agents::list_ownership_records(store));
  for (const auto& path : paths) {
    InspectedOwnershipRecord inspected = agents::inspect_process_ownership_record(path);
    switch (inspected.state) {
      case InspectedOwnershipRecord::State::kInvalid:
        if (vanished(path)) continue;
        // A receipt that cannot be read might describe a live process, so it fails the proof for
        // every target, related or not.
        return fail(inspected.error.value_or(Error::invalid_record(path, "unreadable")));
      case InspectedOwnershipRecord::State::kKnown:
        QZ_TRY_VOID(check_known_receipt(target, inspected.record));
        break;
      case InspectedOwnershipRecord::State::kUnknownKind:
        QZ_TRY_VOID(check_newer_receipt(target, inspected.record, inspected.unknown_kind));
        break;
    }
  }
  return {};
}

// Turns a gate proof's error into plain text. A still-owning error has no detail, so it gets a
// fixed sentence; other kinds, such as a rejected id or a store failure, use their own display
// text.
Result<void, std::string> absence_reason(Result<void, Error> proven) {
  if (proven.has_value()) return {};
  const Error& error = proven.error();
  switch (error.kind) {
    case Error::Kind::kGateAbsenceUnverifiable:
      return fail(error.detail);
    case Error::Kind::kGateStillOwnsProcess:
      return fail(std::string("the owned command-gate process group could not be proven absent"));
    default:
      return fail(error.display());
  }
}

// The path is validated first because the scan compares path components as text and would miss
// receipts bound under another spelling.
Result<void, Error> prove_for_workspace(const std::filesystem::path& workspace, ReceiptScope scope) {
  QZ_TRY(auto canonical, agents::validate_workspace_path(workspace.string()));
  QZ_TRY(auto store, agents::resolve_process_ownership_paths());
  return prove_workspace_processes_absent(store, canonical, scope);
}

}  // namespace workspace_receipts_detail

// For workspace "/w/a", a receipt at "/w/a/src" is related in both scopes and one at "/w" only for
// writers. One at "/w/ab" is unrelated, because "ab" and "a" differ as whole components.
bool workspace_paths_related(std::string_view receipt_workspace, std::string_view workspace, ReceiptScope scope) {
  const std::filesystem::path bound{std::string(receipt_workspace)};
  const std::filesystem::path target{std::string(workspace)};
  auto is_prefix = [](const std::filesystem::path& outer, const std::filesystem::path& inner) {
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
      if (o->empty()) continue;  // a trailing separator
      // If inner runs out first, outer is the deeper path and cannot contain it.
      if (i == inner.end() || *o != *i) return false;
    }
    return true;
  };
  if (is_prefix(target, bound)) return true;  // equal, or the receipt lies inside the workspace
  // A writer started in an enclosing folder can also write inside the workspace, so its receipt
  // counts.
  return scope == ReceiptScope::kWriters && is_prefix(bound, target);
}

// Expects a canonical workspace; it does no resolving of its own.
Result<void, Error> prove_workspace_processes_absent(const agents::ProcessOwnershipContext& store,
                                                     std::string_view workspace, ReceiptScope scope) {
  QZ_TRY_VOID(workspace_receipts_detail::scan_receipts(
      store, {.gate = false, .subject = std::string(workspace), .scope = scope}));
  // A writer that left its tree has no receipt; where it works still shows.
  if (scope == ReceiptScope::kWriters) QZ_TRY_VOID(agents::prove_workspace_unused_by_writers(workspace));
  return {};
}

Result<void, Error> prove_workspace_writers_absent(const std::filesystem::path& workspace) {
  return workspace_receipts_detail::prove_for_workspace(workspace, ReceiptScope::kWriters);
}

Result<void, Error> prove_workspace_language_servers_absent(const std::filesystem::path& workspace) {
  // A checkout already gone is resolved below its first existing ancestor,
  // as its servers' receipts were bound: their absence is still provable.
  auto directory = utils::resolve_workspace_directory(workspace.string());
  // A path that cannot be resolved fails the proof instead of counting as an absent workspace.
  if (!directory.has_value()) return fail(Error::workspace_path_invalid(std::move(directory).error()));
  QZ_TRY(auto store, agents::resolve_process_ownership_paths());
  return prove_workspace_processes_absent(store, *directory, ReceiptScope::kLanguageServers);
}

Result<void, Error> prove_command_gate_processes_absent(const agents::ProcessOwnershipContext& store,
                                                        std::string_view gate_id) {
  QZ_TRY_VOID(agents::validate_session_id(gate_id));
  // The scope stays at its default because gate targets do not use it.
  return workspace_receipts_detail::scan_receipts(store, {.gate = true, .subject = std::string(gate_id)});
}

Result<void, Error> prove_command_gate_processes_absent(std::string_view gate_id) {
  // Checked before the store is located, so a malformed id is reported as such even when the store
  // cannot be resolved.
  QZ_TRY_VOID(agents::validate_session_id(gate_id));
  QZ_TRY(auto store, agents::resolve_process_ownership_paths());
  return prove_command_gate_processes_absent(store, gate_id);
}

Result<void, std::string> prove_command_gate_process_absent(const agents::ProcessOwnershipContext& store,
                                                            std::string_view execution_id) {
  return workspace_receipts_detail::absence_reason(prove_command_gate_processes_absent(store, execution_id));
}

Result<void, std::string> prove_command_gate_process_absent(std::string_view execution_id) {
  return workspace_receipts_detail::absence_reason(prove_command_gate_processes_absent(execution_id));
}

}  // namespace qz::worktree
