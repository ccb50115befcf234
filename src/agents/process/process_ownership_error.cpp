/*
 * Builds and words the errors of the process-ownership operations. Each factory starts from a
 * default error, sets the kind and fills just the fields that kind uses; display() later switches
 * on the kind and reads those same fields back. Several fields are shared between kinds, subject
 * and detail above all, so a factory and its display() case must agree on what a field holds. A
 * field left unset doesn't fail but shows its default, such as pid 0 or an empty string.
 */
#include "agents/process/process_ownership_error.hpp"

#include <fmt/format.h>

#include "core/text_debug.hpp"

namespace qz::agents {

using Error = ProcessOwnershipError;

Error Error::app_identity_unavailable(std::string message) {
  Error e;
  e.kind = Kind::kAppIdentityUnavailable;
  e.message = std::move(message);
  return e;
}

namespace {
// Shared by the kinds whose text needs only a pid: invalid_pid(0) ends up as "invalid process id
// 0".
Error error_with_pid(Error::Kind kind, std::uint32_t pid) {
  Error e;
  e.kind = kind;
  e.pid = pid;
  return e;
}
// Shared by the kinds whose text needs only the record id, which display() prints as the
// registration.
Error error_with_record(Error::Kind kind, std::string record_id) {
  Error e;
  e.kind = kind;
  e.record_id = std::move(record_id);
  return e;
}
}  // namespace

Error Error::invalid_pid(std::uint32_t pid) { return error_with_pid(Kind::kInvalidPid, pid); }
Error Error::birth_identity_unavailable(std::uint32_t pid) { return error_with_pid(Kind::kBirthIdentityUnavailable, pid); }
Error Error::not_process_group_leader(std::uint32_t pid) { return error_with_pid(Kind::kNotProcessGroupLeader, pid); }

// Sets process_kind explicitly because its default is a real kind, which display() would otherwise
// name as the culprit.
Error Error::not_process_group_kind(OwnedProcessKind kind) {
  Error e;
  e.kind = Kind::kNotProcessGroupKind;
  e.process_kind = kind;
  return e;
}

Error Error::foreign_owner(std::string record_id) { return error_with_record(Kind::kForeignOwner, std::move(record_id)); }
Error Error::record_mismatch(std::string record_id) {
  return error_with_record(Kind::kRecordMismatch, std::move(record_id));
}
Error Error::reconcile_in_progress(std::string record_id) {
  return error_with_record(Kind::kReconcileInProgress, std::move(record_id));
}

Error Error::invalid_session_id(std::string session_id) {
  Error e;
  e.kind = Kind::kInvalidSessionId;
  e.subject = std::move(session_id);
  return e;
}

Error Error::workspace_path_invalid(std::string detail) {
  Error e;
  e.kind = Kind::kWorkspacePathInvalid;
  e.detail = std::move(detail);
  return e;
}

// Carries both the pid and the record id, so the text names the process as well as the
// registration that ties it to the session.
Error Error::session_still_owns_process(std::string session_id, std::uint32_t pid, std::string record_id) {
  Error e;
  e.kind = Kind::kSessionStillOwnsProcess;
  e.subject = std::move(session_id);
  e.pid = pid;
  e.record_id = std::move(record_id);
  return e;
}

// Takes no pid, unlike the still-owns error: here the process's absence could not be verified, and
// detail says why.
Error Error::session_absence_unverifiable(std::string session_id, std::string record_id, std::string detail) {
  Error e;
  e.kind = Kind::kSessionAbsenceUnverifiable;
  e.subject = std::move(session_id);
  e.record_id = std::move(record_id);
  e.detail = std::move(detail);
  return e;
}

// The use is kept in detail and printed after the pid as "(its <use>)", so it has to be a noun
// phrase that reads well there.
Error Error::workspace_in_use(std::string workspace, std::uint32_t pid, std::string use) {
  Error e;
  e.kind = Kind::kWorkspaceInUse;
  e.subject = std::move(workspace);
  e.pid = pid;
  e.detail = std::move(use);
  return e;
}

Error Error::invalid_record(std::filesystem::path path, std::string reason) {
  Error e;
  e.kind = Kind::kInvalidRecord;
  e.path = std::move(path);
  e.detail = std::move(reason);
  return e;
}

Error Error::newer_schema_version(std::filesystem::path path, std::uint64_t version) {
  Error e;
  e.kind = Kind::kNewerSchemaVersion;
  e.path = std::move(path);
  e.version = version;
  return e;
}

// The action is kept in detail and opens the text, so it should be a bare verb phrase: "list
// workspace users" gives "list workspace users failed for <path>: <cause>".
Error Error::io_failure(std::string action, std::filesystem::path path, IoError error) {
  Error e;
  e.kind = Kind::kIo;
  e.detail = std::move(action);
  e.path = std::move(path);
  e.io = std::move(error);
  return e;
}

std::string Error::display() const {
  // Converted once for the three cases that print a path; for the other kinds it is normally empty
  // and goes unread.
  const std::string shown_path = path.string();
  switch (kind) {
    case Kind::kAppDataDirUnavailable:
      return "Quillarbor application data directory is unavailable";
    case Kind::kAppIdentityUnavailable:
      return "process ownership tracker could not identify this app instance: " + message;
    case Kind::kInvalidPid:
      return fmt::format("invalid process id {}", pid);
    case Kind::kBirthIdentityUnavailable:
      return fmt::format("could not capture birth identity for process {}", pid);
    case Kind::kNotProcessGroupLeader:
      return fmt::format("process {} is not the leader of its own process group", pid);
    case Kind::kNotProcessGroupKind:
      return fmt::format("process kind {} is not a process group", debug_name(process_kind));
    case Kind::kForeignOwner:
      return fmt::format("registration {} belongs to another Quillarbor instance", record_id);
    case Kind::kRecordMismatch:
      return fmt::format("registration {} no longer matches its persisted ownership record", record_id);
    case Kind::kReconcileInProgress:
      return fmt::format("registration {} is being reconciled by another Quillarbor instance", record_id);
    case Kind::kInvalidSessionId:
      // The rejected id goes through debug_quote, whereas the other cases print their subject as
      // it is.
      return "invalid Quillarbor session id " + debug_quote(subject);
    case Kind::kSessionStillOwnsProcess:
      return fmt::format("session {} still owns process {} through registration {}", subject, pid, record_id);
    case Kind::kSessionAbsenceUnverifiable:
      return fmt::format("process absence for session {} is unverifiable at registration {}: {}", subject, record_id,
                         detail);
    // The gate kinds and the next two workspace ownership kinds have no factory, so code that
    // raises one must itself set the fields read here.
    case Kind::kGateStillOwnsProcess:
      return fmt::format("orchestration command gate {} still owns process {} through registration {}", subject, pid,
                         record_id);
    case Kind::kGateAbsenceUnverifiable:
      return fmt::format(
          "process absence for orchestration command gate {} is unverifiable at registration {}: {}", subject,
          record_id, detail);
    case Kind::kWorkspacePathInvalid:
      return "workspace path is unavailable or invalid: " + detail;
    case Kind::kWorkspaceStillOwnsProcess:
      return fmt::format("workspace {} still owns process {} through registration {}", subject, pid, record_id);
    case Kind::kWorkspaceAbsenceUnverifiable:
      return fmt::format("process absence for workspace {} is unverifiable at registration {}: {}", subject, record_id,
                         detail);
    case Kind::kWorkspaceInUse:
      return fmt::format("workspace {} is still used by process {} (its {})", subject, pid, detail);
    case Kind::kInvalidRecord:
      return fmt::format("invalid process ownership record at {}: {}", shown_path, detail);
    case Kind::kNewerSchemaVersion:
      return fmt::format("process ownership record at {} uses newer schema version {}", shown_path, version);
    case Kind::kIo:
      // io is optional, so it is tested before use; without a cause the text simply ends after the
      // colon.
      return fmt::format("{} failed for {}: {}", detail, shown_path, io ? io->display() : std::string());
  }
  // Reached only if kind holds a value outside the enumeration, since every enumerator returns
  // above. Leaving out a default label lets compilers that check for it warn when a new kind has
  // no text.
  return {};
}

}  // namespace qz::agents
