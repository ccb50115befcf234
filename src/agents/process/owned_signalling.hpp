#pragma once
// Signalling owned processes, never by a bare pid alone: the record is
// classified first, so a pid that now names another process is never hit.
//
// A group shutdown is two steps. terminate_owned_process sends SIGTERM to
// every member of the group's session and returns a permit that keeps the
// record's claim; force_owned_process, between the grace deadline and 5 s
// after it, classifies again and SIGKILLs the members. Recovery and the exit
// clean-up kill at once (kill_owned_process_now), through a pidfd opened
// before the identity is re-checked. Blocking; callable from any thread.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "agents/process/group_signal_outcome.hpp"
#include "agents/process/ownership_claim.hpp"

namespace qz::agents {

using SignalOutcome = GroupSignalOutcome;

struct OwnershipPermit {
  using Clock = std::chrono::steady_clock;
  ProcessOwnershipContext context;
  PersistedProcessRecord record;
  SignalOutcome first_outcome;
  Clock::time_point grace_deadline;
  Clock::time_point expiry;  // grace_deadline + 5 s
  OwnershipClaim claim;      // released when the permit is dropped, or by release_owned_group
  bool signal_sent = false;  // Sent, GroupSignalRefused or Failed
};

// SIGTERM (or SIGKILL when `force`) to every member of the session `pid`
// leads and every process carrying the tree's `mark` (the record id; empty
// for none): Sent; AlreadyExited when nothing of it lives; Failed with the
// system's text. InvalidPid for an invalid pid. The record-based callers
// below pass the record's id.
OwnershipResult<SignalOutcome> signal_process_tree(std::uint32_t pid, bool force, std::string_view mark = {});
// SIGKILL to the one process through a pidfd: Sent or Failed.
OwnershipResult<SignalOutcome> signal_single_process(std::uint32_t pid);

// NotProcessGroupKind, ForeignOwner, ReconcileInProgress (claim busy), or
// the permit with the outcome of the polite step.
OwnershipResult<OwnershipPermit> terminate_owned_process(const PersistedProcessRecord& record,
                                                         std::chrono::milliseconds grace);
OwnershipResult<SignalOutcome> force_owned_process(const OwnershipPermit& permit);
// Still under the permit's claim: the published record is read back (it
// must be absent or exactly the permit's: RecordMismatch otherwise), then
// kStillRunning while anything of the group may live (its record stays),
// kAlreadyAbsent when the record had already gone, else the record is
// removed (kRemoved). The permit's claim is let go before it returns, its
// file removed with the record.
OwnershipResult<OwnershipReleaseOutcome> release_owned_group(OwnershipPermit& permit);
// The caller holds the record's claim.
OwnershipResult<SignalOutcome> kill_owned_process_now(const PersistedProcessRecord& record);

// One-shot kills for callers that hold only a pid; they report through
// warnings under quillarbor_lib::utils::pid_tracker.
void force_kill_pid(std::uint32_t pid);
void force_kill_dev_server_pid(std::uint32_t pid);

}  // namespace qz::agents
