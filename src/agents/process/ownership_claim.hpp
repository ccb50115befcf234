#pragma once
// Claims on ownership records, the checked registration of a session's
// child, verification of a record in hand, and retirement of a record whose
// process is proven gone.
//
// A claim is `claims/<recordId>.lock` (0600, never followed through a link)
// held open with a non-blocking open-file-description lock: two threads of
// one process contend exactly like two processes. Nothing waits for a
// claim; Busy is final for that attempt. Letting go of a claim whose record
// is gone removes its file (ownership_claim_file.hpp). Blocking file work;
// callable from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "agents/process/ownership_claim_file.hpp"
#include "agents/process/ownership_store.hpp"

namespace qz::agents {

// Held (the claim is ours until it is dropped) or busy (someone else holds it).
class ClaimAttempt {
 public:
  static ClaimAttempt held(OwnershipClaim claim) { return ClaimAttempt(std::move(claim)); }
  static ClaimAttempt busy() { return ClaimAttempt(OwnershipClaim()); }

  [[nodiscard]] bool is_busy() const { return !claim_.is_held(); }
  // The claim; only for a held attempt.
  [[nodiscard]] OwnershipClaim take() { return std::move(claim_); }
  // Lets go of a held claim now.
  void release() { claim_.release(); }

 private:
  explicit ClaimAttempt(OwnershipClaim claim) : claim_(std::move(claim)) {}
  OwnershipClaim claim_;
};

// A file that its holder removed between the open and the lock is opened
// again (busy after 64 such rounds). InvalidRecord "unsafe record id <id>"
// (claims folder) for a non-UUID id; Io "open process ownership claim" /
// "inspect process ownership claim"; InvalidRecord "process ownership claim
// is not a regular file".
OwnershipResult<ClaimAttempt> acquire_process_ownership_claim(const ProcessOwnershipContext& context,
                                                              std::string_view record_id);

// At most 256 bytes, not blank (Unicode white space alone is blank), no C0
// or C1 control character; else InvalidSessionId.
OwnershipResult<void> validate_session_id(std::string_view session_id);

// The canonical (realpath) form of a workspace folder, as UTF-8 text;
// WorkspacePathInvalid "<path> (<error>)" when it cannot be resolved or is
// not UTF-8, "<canonical> is not a directory" when it is no folder.
OwnershipResult<std::string> validate_workspace_path(std::string_view path);

// Checks the session id and the workspace, then registers (ownership_registration.hpp).
OwnershipResult<PersistedProcessRecord> register_process_ownership(std::uint32_t pid, OwnedProcessKind kind,
                                                                   std::string_view session_id,
                                                                   std::string_view workspace_path,
                                                                   std::string_view record_id = {});

enum class PublishedRecordState : std::uint8_t { kPresent, kMissing };

// kPresent when the file holds exactly `record`, kMissing when there is no
// file, RecordMismatch when it holds another.
OwnershipResult<PublishedRecordState> verify_published_ownership_record(const ProcessOwnershipContext& context,
                                                                        const PersistedProcessRecord& record);

// Removes the record of this instance once its process is proven gone
// (StillRunning when it may still run or another party holds the claim).
OwnershipResult<OwnershipReleaseOutcome> retire_owned_process_record(const PersistedProcessRecord& record);

}  // namespace qz::agents
