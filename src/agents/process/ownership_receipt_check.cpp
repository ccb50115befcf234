#include "agents/process/ownership_receipt_check.hpp"

#include "agents/process/ownership_claim.hpp"
#include "agents/process/ownership_context.hpp"
#include "agents/process/ownership_registration.hpp"
#include "agents/process/process_classification.hpp"

namespace qz::agents {

namespace {

OwnershipResult<void> check_receipts(const ProcessOwnershipContext& context, std::string_view owner,
                                     bool agent_only) {
  QZ_TRY_VOID(validate_session_id(owner));
  std::lock_guard registry(ownership_registry_lock());
  QZ_TRY(auto paths, list_ownership_records(context));
  for (const auto& path : paths) {
    auto inspected = inspect_process_ownership_record(path);
    if (inspected.state == InspectedOwnershipRecord::State::kInvalid) continue;
    const auto& record = inspected.record;
    if (record.session_id != owner) continue;
    if (agent_only && stopped_after_the_agent(record.kind)) continue;
    switch (classify_owned_process(record)) {
      case ProcessIdentityState::kSame:
        return fail(ProcessOwnershipError::session_still_owns_process(std::string(owner), record.child.pid,
                                                                      record.record_id));
      case ProcessIdentityState::kUnknown:
        return fail(ProcessOwnershipError::session_absence_unverifiable(std::string(owner), record.record_id,
                                                                        "process identity is unavailable"));
      case ProcessIdentityState::kReplaced:
      case ProcessIdentityState::kAbsent:
        break;
    }
  }
  return {};
}

std::optional<std::string> check_text(std::string_view owner, bool agent_only) {
  auto checked = [&]() -> OwnershipResult<void> {
    QZ_TRY_VOID(validate_session_id(owner));
    QZ_TRY(auto context, resolve_process_ownership_paths());
    return check_receipts(context, owner, agent_only);
  }();
  if (checked.has_value()) return std::nullopt;
  return checked.error().display();
}

}  // namespace

OwnershipResult<void> check_process_ownership_receipt(std::string_view owner) {
  QZ_TRY_VOID(validate_session_id(owner));
  QZ_TRY(auto context, resolve_process_ownership_paths());
  return check_process_ownership_receipt(context, owner);
}

OwnershipResult<void> check_process_ownership_receipt(const ProcessOwnershipContext& context, std::string_view owner) {
  return check_receipts(context, owner, false);
}

std::optional<std::string> ownership_check_text(std::string_view owner) { return check_text(owner, false); }

bool stopped_after_the_agent(OwnedProcessKind kind) {
  using K = OwnedProcessKind;
  switch (kind) {
    case K::kIntegratedTerminalGroup:
    case K::kDevServerGroup:
    case K::kBuildProcess:
    case K::kBuildProcessGroup:
    case K::kLanguageServer:
    case K::kLanguageServerGroup:
      return true;
    default:
      return false;
  }
}

std::optional<std::string> agent_ownership_check_text(std::string_view owner) { return check_text(owner, true); }

Result<void, std::string> prove_provider_process_absent(std::string_view session_id) {
  if (auto reason = ownership_check_text(session_id)) return fail("provider process absence is not proven: " + *reason);
  return {};
}

}  // namespace qz::agents
