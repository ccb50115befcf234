#pragma once
// ProcessOwnershipError: the error of every process-ownership operation. Its
// display text is what callers log or return; the texts are fixed words.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "agents/process/owned_process_kind.hpp"
#include "core/io_error.hpp"

namespace qz::agents {

struct ProcessOwnershipError {
  enum class Kind : std::uint8_t {
    kAppDataDirUnavailable,
    kAppIdentityUnavailable,      // message
    kInvalidPid,                  // pid
    kBirthIdentityUnavailable,    // pid
    kNotProcessGroupLeader,       // pid
    kNotProcessGroupKind,         // process_kind
    kForeignOwner,                // record_id
    kRecordMismatch,              // record_id
    kReconcileInProgress,         // record_id
    kInvalidSessionId,            // subject
    kSessionStillOwnsProcess,     // subject, pid, record_id
    kSessionAbsenceUnverifiable,  // subject, record_id, detail
    kGateStillOwnsProcess,        // subject, pid, record_id
    kGateAbsenceUnverifiable,     // subject, record_id, detail
    kWorkspacePathInvalid,        // detail
    kWorkspaceStillOwnsProcess,   // subject, pid, record_id
    kWorkspaceAbsenceUnverifiable,  // subject, record_id, detail
    kWorkspaceInUse,              // subject, pid, detail (how the process uses it)
    kInvalidRecord,               // path, detail (the reason)
    kNewerSchemaVersion,          // path, version
    kIo,                          // detail (the action), path, io
  };

  Kind kind = Kind::kAppDataDirUnavailable;
  std::string subject;  // session id, gate id or workspace
  std::string message;
  std::uint32_t pid = 0;
  OwnedProcessKind process_kind = OwnedProcessKind::kClaudeSession;
  std::string record_id;
  std::string detail;
  std::filesystem::path path;
  std::uint64_t version = 0;
  std::optional<IoError> io;

  static ProcessOwnershipError app_data_dir_unavailable() { return {}; }
  static ProcessOwnershipError app_identity_unavailable(std::string message);
  static ProcessOwnershipError invalid_pid(std::uint32_t pid);
  static ProcessOwnershipError birth_identity_unavailable(std::uint32_t pid);
  static ProcessOwnershipError not_process_group_leader(std::uint32_t pid);
  static ProcessOwnershipError not_process_group_kind(OwnedProcessKind kind);
  static ProcessOwnershipError foreign_owner(std::string record_id);
  static ProcessOwnershipError record_mismatch(std::string record_id);
  static ProcessOwnershipError reconcile_in_progress(std::string record_id);
  static ProcessOwnershipError invalid_session_id(std::string session_id);
  static ProcessOwnershipError workspace_path_invalid(std::string detail);
  static ProcessOwnershipError session_still_owns_process(std::string session_id, std::uint32_t pid,
                                                          std::string record_id);
  static ProcessOwnershipError session_absence_unverifiable(std::string session_id, std::string record_id,
                                                            std::string detail);
  static ProcessOwnershipError workspace_in_use(std::string workspace, std::uint32_t pid, std::string use);
  static ProcessOwnershipError invalid_record(std::filesystem::path path, std::string reason);
  static ProcessOwnershipError newer_schema_version(std::filesystem::path path, std::uint64_t version);
  static ProcessOwnershipError io_failure(std::string action, std::filesystem::path path, IoError error);

  [[nodiscard]] bool is(Kind k) const { return kind == k; }
  // "registration <id> belongs to another Quillarbor instance", ...
  [[nodiscard]] std::string display() const;
};

// display(), under the name the callers know.
[[nodiscard]] inline std::string format_process_ownership_error(const ProcessOwnershipError& error) {
  return error.display();
}

}  // namespace qz::agents
