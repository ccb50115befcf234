/*
 * Turns a started child into a published ownership record, at most one per registration. The
 * child's identity is captured first, then the registry lock is held while the existing records
 * are compared and the new file is published, so two threads of this process cannot both find the
 * child unregistered. Probes take the same path without session or workspace.
 */
#include "agents/process/ownership_registration.hpp"

#include "agents/process/ownership_context.hpp"
#include "agents/process/process_classification.hpp"
#include "core/ids/ids.hpp"
#include "core/log/log.hpp"
#include "core/time/time_text.hpp"
#include "platform/process/process_identity.hpp"

namespace qz::agents {
namespace {

constexpr const char* kPidTrackerTarget = "quillarbor_lib::utils::pid_tracker";

// Record id and registration time are left out, so repeating a call matches the earlier record.
// The owner includes the instance UUID, so a record from an earlier run does not match.
bool same_registration(const PersistedProcessRecord& record, const ProcessOwnershipContext& context,
                       OwnedProcessKind kind, const std::optional<std::string>& session_id,
                       const std::optional<std::string>& workspace_path) {
  return record.owner == context.owner && record.kind == kind && record.session_id == session_id &&
         record.workspace_path == workspace_path;
}

}  // namespace

// One mutex for the whole process, created on first use. It does not hold back other processes
// that use the same data folder.
std::mutex& ownership_registry_lock() {
  static std::mutex lock;
  return lock;
}

OwnershipResult<PersistedProcessRecord> persist_process_ownership_record(const ProcessOwnershipContext& context,
                                                                         std::uint32_t pid, OwnedProcessKind kind,
                                                                         std::optional<std::string> session_id,
                                                                         std::optional<std::string> workspace_path,
                                                                         std::string_view record_id) {
  if (!process::is_valid_pid(pid)) return fail(ProcessOwnershipError::invalid_pid(pid));
  // Done before the lock is taken, because the retries may sleep and would hold up other
  // registrations and absence checks.
  auto birth = capture_birth_identity_with_retry(pid);
  if (!birth) return fail(ProcessOwnershipError::birth_identity_unavailable(pid));
  // A group is ended through its session, so its root must lead one.
  if (is_process_group_kind(kind) && (!process::is_session_leader(pid) || !process::read_birth_identity(pid))) {
    return fail(ProcessOwnershipError::not_process_group_leader(pid));
  }
  const OsProcessIdentity child{pid, std::move(*birth)};

  std::lock_guard registry(ownership_registry_lock());
  QZ_TRY_VOID(create_ownership_directories(context));
  QZ_TRY(auto paths, list_ownership_records(context));
  for (const auto& path : paths) {
    auto inspected = inspect_process_ownership_record(path);
    // An unreadable record does not block a new registration, whereas the absence check refuses on
    // it.
    if (inspected.state == InspectedOwnershipRecord::State::kInvalid) continue;
    const auto& existing = inspected.record;
    // Pid and birth identity must both match, so a record of an earlier process that had the same
    // pid is passed over.
    if (existing.child != child) continue;
    if (inspected.state == InspectedOwnershipRecord::State::kKnown &&
        same_registration(existing, context, kind, session_id, workspace_path)) {
      // The earlier record keeps its own id, even when the caller passed a different `record_id`;
      // callers must go on with the returned record.
      return existing;
    }
    const auto owner_state = check_process_identity(existing.owner.process);
    // An owner whose state is unknown counts as alive, so the registration is refused rather than
    // risking two owners for one child.
    if (owner_state == ProcessIdentityState::kReplaced || owner_state == ProcessIdentityState::kAbsent) continue;
    return fail(ProcessOwnershipError::record_mismatch(existing.record_id));
  }

  PersistedProcessRecord record;
  // A given id is not checked here. Publishing refuses it when it is not UUID text or when a
  // record file of that name already exists.
  record.record_id = record_id.empty() ? ids::new_uuid_v4() : std::string(record_id);
  record.owner = context.owner;
  record.child = child;
  record.kind = kind;
  record.session_id = std::move(session_id);
  record.workspace_path = std::move(workspace_path);
  record.registered_at =
      time::rfc3339(std::chrono::system_clock::now(), time::Fraction::kAuto, time::Offset::kNumericOffset);
  QZ_TRY_VOID(publish_ownership_record_file(context, record));
  QZ_LOG_INFO(kPidTrackerTarget, "[pid_tracker] Registered {} PID {} as {}", debug_name(kind), pid, record.record_id);
  return record;
}

OwnershipResult<void> ensure_record_owned_by_this_instance(const ProcessOwnershipContext& context,
                                                           const PersistedProcessRecord& record) {
  // Comparing the instance id as well tells this run from an earlier one, whatever its pid was.
  if (record.owner != context.owner) return fail(ProcessOwnershipError::foreign_owner(record.record_id));
  return {};
}

OwnershipResult<PersistedProcessRecord> register_probe_process(std::uint32_t pid, OwnedProcessKind kind,
                                                               std::string_view record_id) {
  QZ_TRY(auto context, resolve_process_ownership_paths());
  return persist_process_ownership_record(context, pid, kind, std::nullopt, std::nullopt, record_id);
}

}  // namespace qz::agents
