/*
 * Decides whether a session's processes are gone by walking the ownership records and stopping at
 * the first one that refuses, so file name order settles which error a caller sees. The public
 * functions differ in whether they resolve the context themselves, whether they leave out kinds
 * stopped after the agent, and whether they answer with an error or a text. They meet in
 * check_receipts, which filters the records and hands each remaining one to the check for known
 * kinds or the one for newer kinds.
 */
#include "agents/process/ownership_receipt_check.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "agents/process/ownership_claim.hpp"
#include "agents/process/ownership_context.hpp"
#include "agents/process/ownership_registration.hpp"
#include "agents/process/process_classification.hpp"

namespace qz::agents {

namespace {

using Error = ProcessOwnershipError;

// The kinds a session owns; records of the others never stand for a session.
bool bound_to_a_session(OwnedProcessKind kind) {
  using K = OwnedProcessKind;
  switch (kind) {
    case K::kClaudeSession:
    case K::kCodexSession:
    case K::kOpenCodeOrchestration:
    case K::kOpenCodeSession:
    case K::kGrokSession:
    case K::kIntegratedTerminalGroup:
    case K::kBuildProcessGroup:
      return true;
    default:
      return false;
  }
}

// An identity that could not be read is not gone: callers must treat it as possibly running.
bool gone(ProcessIdentityState state) {
  return state == ProcessIdentityState::kReplaced || state == ProcessIdentityState::kAbsent;
}

// An owner that cannot be shown gone counts as alive.
bool owner_gone(const PersistedProcessRecord& record) { return gone(check_process_identity(record.owner.process)); }

Error unverifiable(std::string_view owner, const PersistedProcessRecord& record, std::string reason) {
  return Error::session_absence_unverifiable(std::string(owner), record.record_id, std::move(reason));
}

// A receipt of a kind this build knows, bound to the session or to none.
OwnershipResult<void> check_known_receipt(std::string_view owner, const PersistedProcessRecord& record) {
  const bool bound = record.session_id.has_value();
  const ProcessIdentityState child = classify_owned_process(record);
  if (gone(child)) {
    // An ended child alone is not enough. Only when the owner has ended too can nobody be left to
    // retire the record, so it stops counting; otherwise the check refuses until the owner removes
    // it.
    if (owner_gone(record)) return {};
    return fail(unverifiable(owner, record,
                             bound ? "the live owning Quillarbor instance has not retired its exact process receipt"
                                   : "the live owning Quillarbor instance has not retired its legacy unbound process "
                                     "receipt"));
  }
  if (child == ProcessIdentityState::kUnknown) {
    return fail(unverifiable(owner, record,
                             is_process_group_kind(record.kind) ? "the owned process group could not be proven absent"
                                                                : "the exact child birth identity could not be read"));
  }
  // By here the child is neither gone nor unknown, so it counts as running. Only a bound record
  // can name this session as the holder; an unbound one might belong to any session.
  if (bound) return fail(Error::session_still_owns_process(std::string(owner), record.child.pid, record.record_id));
  return fail(unverifiable(owner, record,
                           fmt::format("a live legacy {} process has no session binding", debug_name(record.kind))));
}

// A receipt written by a newer build: its kind is unknown, so it counts
// whatever it is.
OwnershipResult<void> check_newer_receipt(std::string_view owner, const PersistedProcessRecord& record,
                                          const std::string& kind) {
  if (gone(check_process_identity(record.child))) {
    if (owner_gone(record)) return {};
    return fail(unverifiable(owner, record,
                             fmt::format("the live owning Quillarbor instance has not retired its `{}` process receipt",
                                         kind)));
  }
  // This also takes in a child whose state could not be read, so an unknown kind passes only when
  // child and owner are both gone.
  return fail(unverifiable(owner, record,
                           fmt::format("ownership record holds process kind `{}` written by a newer Quillarbor build",
                                       kind)));
}

// Bound to the session, or to nothing at all (a record of an older build).
// A record bound to a workspace alone (a build, a terminal) is that
// workspace's, which the workspace receipt scan proves.
bool of_this_session(const PersistedProcessRecord& record, std::string_view owner) {
  // For owner A, a record of session A counts and one of session B does not. With no session, a
  // record naming a workspace does not count, while one naming neither counts for A, B and every
  // other owner.
  if (record.session_id) return *record.session_id == owner;
  return !record.workspace_path;
}

bool vanished(const std::filesystem::path& path) {
  std::error_code ec;
  return !std::filesystem::exists(std::filesystem::symlink_status(path, ec)) && !ec;
}

OwnershipResult<void> check_receipts(const ProcessOwnershipContext& context, std::string_view owner,
                                     bool agent_only) {
  // Checked before the lock is taken and before the disk is touched, so a bad id fails without
  // side effects.
  QZ_TRY_VOID(validate_session_id(owner));
  // Registration holds the same mutex from its scan to its publication. It is not recursive, so a
  // caller that already holds it would deadlock here.
  std::lock_guard registry(ownership_registry_lock());
  QZ_TRY_VOID(create_ownership_directories(context));
  // A store without records gives an empty list, and the session then counts as proven gone.
  // Listing also moves old temporary files to quarantine, so a failure there refuses as well.
  QZ_TRY(auto paths, list_ownership_records(context));
  for (const auto& path : paths) {
    InspectedOwnershipRecord inspected = inspect_process_ownership_record(path);
    const PersistedProcessRecord& record = inspected.record;
    switch (inspected.state) {
      case InspectedOwnershipRecord::State::kInvalid:
        if (vanished(path)) continue;
        // A record that cannot be read does not tell whose it is, so it refuses for whichever
        // session is asked about.
        return fail(inspected.error.value_or(Error::invalid_record(path, "unreadable")));
      case InspectedOwnershipRecord::State::kKnown:
        if (!bound_to_a_session(record.kind) || !of_this_session(record, owner)) continue;
        if (agent_only && stopped_after_the_agent(record.kind)) continue;
        QZ_TRY_VOID(check_known_receipt(owner, record));
        break;
      case InspectedOwnershipRecord::State::kUnknownKind:
        if (!of_this_session(record, owner)) continue;
        QZ_TRY_VOID(check_newer_receipt(owner, record, inspected.unknown_kind));
        break;
    }
  }
  return {};
}

std::optional<std::string> check_text(std::string_view owner, bool agent_only) {
  auto checked = [&]() -> OwnershipResult<void> {
    // Validated ahead of the path lookup so that a bad id is reported as such even when the data
    // folder is unavailable too.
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
  // Among these, check_receipts meets only terminal groups and build process groups, since
  // bound_to_a_session has already dropped the other four.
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
  // A text means the proof failed for some reason, which includes a bad id or an unavailable data
  // folder, not only a live process.
  if (auto reason = ownership_check_text(session_id)) return fail("provider process absence is not proven: " + *reason);
  return {};
}

}  // namespace qz::agents
