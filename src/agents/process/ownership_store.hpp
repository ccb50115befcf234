#pragma once
// The process-ownership store in the data directory:
//
//   process-ownership/v1/<recordId>.json                  published records
//   process-ownership/v1/.<recordId>.<uuid>.tmp           publications in progress
//   process-ownership/claims/<recordId>.lock              claims, gone with their records (ownership_claim_file.hpp)
//   process-ownership/quarantine/<reason>-<stamp>-<uuid>  files moved aside
//
// Folders are 0700, files 0600; links and files of another user are refused.
// The store keeps nothing in memory and takes no lock: a publication becomes
// visible only through the rename of a uniquely named temporary, and removal
// re-reads the record before deleting it. Blocking file work: call it from
// the blocking pool or a thread that may wait.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agents/process/ownership_record.hpp"
#include "agents/process/process_ownership_error.hpp"
#include "core/result.hpp"

namespace qz::agents {

struct ProcessOwnershipContext {
  std::filesystem::path data_dir;
  std::filesystem::path records_dir;     // <data>/process-ownership/v1
  std::filesystem::path claims_dir;      // <data>/process-ownership/claims
  std::filesystem::path quarantine_dir;  // <data>/process-ownership/quarantine
  std::filesystem::path legacy_ledger_path;  // <data>/quillarbor.pids
  AppOwnerIdentity owner;
};

template <class T>
using OwnershipResult = Result<T, ProcessOwnershipError>;

// The paths of the store under `data_dir`, owned by `owner`.
[[nodiscard]] ProcessOwnershipContext ownership_context_for(const std::filesystem::path& data_dir,
                                                            AppOwnerIdentity owner);

enum class OwnershipReleaseOutcome : std::uint8_t { kRemoved, kAlreadyAbsent, kStillRunning };
// `Removed`, `AlreadyAbsent`, `StillRunning`.
[[nodiscard]] std::string_view debug_name(OwnershipReleaseOutcome outcome);

// A UUID in one of its four text forms (32 hex digits, hyphenated, braced,
// urn:uuid:), hex digits of either case.
[[nodiscard]] bool is_uuid_text(std::string_view text);

// Creates the records, claims and quarantine folders ("create ownership
// directory", "create claim directory", "create quarantine directory").
OwnershipResult<void> create_ownership_directories(const ProcessOwnershipContext& context);

// <records>/<recordId>.json; InvalidRecord "unsafe record id <id>" unless the
// id is a UUID.
OwnershipResult<std::filesystem::path> ownership_record_path(const ProcessOwnershipContext& context,
                                                             std::string_view record_id);

// The record files, sorted by name. Temporary files 300 s old or older are
// quarantined as "orphan-temp".
OwnershipResult<std::vector<std::filesystem::path>> list_ownership_records(const ProcessOwnershipContext& context);

struct InspectedOwnershipRecord {
  enum class State : std::uint8_t { kKnown, kUnknownKind, kInvalid };
  State state = State::kInvalid;
  PersistedProcessRecord record;   // kKnown, kUnknownKind (kind read as IntegratedTerminalGroup)
  std::string unknown_kind;        // kUnknownKind: the kind text found
  std::optional<ProcessOwnershipError> error;  // kInvalid
};

[[nodiscard]] InspectedOwnershipRecord inspect_process_ownership_record(const std::filesystem::path& path);

// A known record, or the inspection's error ("unknown process kind `<k>`
// written by a newer Quillarbor build" for an unknown kind).
OwnershipResult<PersistedProcessRecord> read_process_ownership_record(const std::filesystem::path& path);

// Publishes a new record atomically (temporary, fsync, rename, fsync of the
// folder). RecordMismatch when the file already exists; nothing is left
// behind on failure.
OwnershipResult<void> publish_ownership_record_file(const ProcessOwnershipContext& context,
                                                    const PersistedProcessRecord& record);

// Deletes the record file if it still holds `expected`: kRemoved, or
// kAlreadyAbsent when there is no file; RecordMismatch when it holds another.
OwnershipResult<OwnershipReleaseOutcome> remove_process_ownership_record(const ProcessOwnershipContext& context,
                                                                         const PersistedProcessRecord& expected);

// Moves `path` into the quarantine folder as <reason>-<UTC stamp>-<uuid>.
OwnershipResult<std::filesystem::path> quarantine_ownership_artifact(const ProcessOwnershipContext& context,
                                                                     const std::filesystem::path& path,
                                                                     std::string_view reason);

// "%Y%m%dT%H%M%S" of the current UTC time.
[[nodiscard]] std::string quarantine_stamp();

}  // namespace qz::agents
