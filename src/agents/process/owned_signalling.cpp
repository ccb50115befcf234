/*
 * Signals process trees and single processes, and drops a group's record once nothing of it may
 * still run. The paths that start from a record classify it first and signal only when the state
 * is kSame. A graceful stop runs terminate_owned_process, force_owned_process and
 * release_owned_group in that order, with the permit carrying the context, first outcome,
 * deadlines and claim between them. What became of a signal, or why none was sent, is a
 * SignalOutcome value; errors are kept for requests that could not be taken up.
 */
#include "agents/process/owned_signalling.hpp"

#include <signal.h>

#include "agents/process/ownership_claim.hpp"
#include "agents/process/ownership_context.hpp"
#include "agents/process/ownership_registration.hpp"
#include "agents/process/process_classification.hpp"
#include "core/log/log.hpp"
#include "platform/process/child_process.hpp"
#include "platform/process/process_identity.hpp"
#include "platform/process/session_tree.hpp"

namespace qz::agents {
namespace {

constexpr const char* kSignalTarget = "quillarbor_lib::utils::pid_tracker";
// Counted from the grace deadline, not from the moment the permit is made.
constexpr auto kPermitLifetime = std::chrono::seconds(5);

namespace outcome = group_signal_outcome;

// Replaced, Absent and Unknown are answered without any signal.
std::optional<SignalOutcome> outcome_without_signal(ProcessIdentityState state) {
  switch (state) {
    case ProcessIdentityState::kReplaced:
      return SignalOutcome(outcome::IdentityMismatch{});
    case ProcessIdentityState::kAbsent:
      return SignalOutcome(outcome::AlreadyExited{});
    case ProcessIdentityState::kUnknown:
      return SignalOutcome(outcome::IdentityUnavailable{});
    // The one state that ends in nullopt, which callers take as leave to signal.
    case ProcessIdentityState::kSame:
      break;
  }
  return std::nullopt;
}

// Decides whether the force-kill helpers below stay silent; every other outcome is logged as a
// warning.
bool is_settled(const SignalOutcome& result) {
  return std::holds_alternative<outcome::Sent>(result) || std::holds_alternative<outcome::AlreadyExited>(result);
}

}  // namespace

OwnershipResult<SignalOutcome> signal_process_tree(std::uint32_t pid, bool force, std::string_view mark) {
  if (!process::is_valid_pid(pid)) return fail(ProcessOwnershipError::invalid_pid(pid));
  auto signalled = process::signal_session(static_cast<pid_t>(pid), force ? SIGKILL : SIGTERM, mark);
  if (signalled.has_value() && *signalled > 0) return SignalOutcome(outcome::Sent{});
  // Reached when the call failed or signalled nobody. Presence then decides: a count of 0 with the
  // session absent is AlreadyExited, while a count of 0 with anything else than kAbsent is Failed.
  if (process::query_session_presence(pid, mark) == process::ProcessPresence::kAbsent) {
    return SignalOutcome(outcome::AlreadyExited{});
  }
  return SignalOutcome(outcome::Failed{signalled.has_value() ? std::string("no member of the session could be signalled")
                                                             : signalled.error().display()});
}

OwnershipResult<SignalOutcome> signal_single_process(std::uint32_t pid) {
  if (!process::is_valid_pid(pid)) return fail(ProcessOwnershipError::invalid_pid(pid));
  // The pidfd stays bound to the process it was opened for, so reuse of the pid between this line
  // and the signal cannot redirect the kill. A process already gone here is reported as Failed,
  // not AlreadyExited.
  auto pidfd = process::open_pidfd(static_cast<pid_t>(pid));
  if (!pidfd.has_value()) return SignalOutcome(outcome::Failed{pidfd.error().display()});
  if (auto sent = process::signal_pidfd(pidfd->get(), SIGKILL); !sent.has_value()) {
    return SignalOutcome(outcome::Failed{sent.error().display()});
  }
  return SignalOutcome(outcome::Sent{});
}

OwnershipResult<OwnershipPermit> terminate_owned_process(const PersistedProcessRecord& record,
                                                         std::chrono::milliseconds grace) {
  QZ_TRY(auto context, resolve_process_ownership_paths());
  // Kind and owner are checked before the claim is taken, so a refused request creates no claim
  // file.
  if (!is_process_group_kind(record.kind)) return fail(ProcessOwnershipError::not_process_group_kind(record.kind));
  QZ_TRY_VOID(ensure_record_owned_by_this_instance(context, record));
  QZ_TRY(auto attempt, acquire_process_ownership_claim(context, record.record_id));
  if (attempt.is_busy()) return fail(ProcessOwnershipError::reconcile_in_progress(record.record_id));
  SignalOutcome first = outcome::IdentityUnavailable{};
  if (auto settled = outcome_without_signal(classify_owned_process(record))) {
    first = *settled;
  } else {
    // An error here returns early, and dropping `attempt` on the way out lets go of the claim.
    QZ_TRY(first, signal_process_tree(record.child.pid, false, record.record_id));
  }
  // Read after the signal, so time spent signalling does not eat into the grace. With a grace of 3
  // s, force_owned_process may kill from 3 s to 8 s after this point.
  const auto now = OwnershipPermit::Clock::now();
  OwnershipPermit permit{std::move(context), record, first, now + grace, now + grace + kPermitLifetime,
                         attempt.take(), false};
  // Failed counts as sent so that a SIGTERM that did not get through can still be followed by
  // SIGKILL. When the flag stays false, the force step only repeats the first outcome.
  permit.signal_sent = std::holds_alternative<outcome::Sent>(first) ||
                       std::holds_alternative<outcome::GroupSignalRefused>(first) ||
                       std::holds_alternative<outcome::Failed>(first);
  return permit;
}

OwnershipResult<SignalOutcome> force_owned_process(const OwnershipPermit& permit) {
  if (!permit.signal_sent) return permit.first_outcome;
  // The window comes first: a tree whose leader ended on TERM may still have
  // members ending, and they are owed the whole grace before any answer.
  const auto now = OwnershipPermit::Clock::now();
  if (now < permit.grace_deadline) return SignalOutcome(outcome::GracePeriodActive{});
  // Both ends of the window are inclusive: a call exactly at the grace deadline or exactly at the
  // expiry goes on.
  if (now > permit.expiry) return SignalOutcome(outcome::PermitExpired{});
  // Classified anew because the leader may have ended, and its pid may have been taken over,
  // during the grace.
  if (auto settled = outcome_without_signal(classify_owned_process(permit.record))) return *settled;
  return signal_process_tree(permit.record.child.pid, true, permit.record.record_id);
}

OwnershipResult<OwnershipReleaseOutcome> release_owned_group(OwnershipPermit& permit) {
  // Wrapped in a lambda so that each return, including the early ones inside QZ_TRY, still reaches
  // the claim's release below. The release must follow the removal: it deletes the claim file only
  // when it finds no record.
  auto released = [&]() -> OwnershipResult<OwnershipReleaseOutcome> {
    QZ_TRY(auto published, verify_published_ownership_record(permit.context, permit.record));
    const auto state = classify_owned_process(permit.record);
    // An unknown state counts as running, since removing the record would lose track of a process
    // that may live.
    if (state == ProcessIdentityState::kSame || state == ProcessIdentityState::kUnknown) {
      return OwnershipReleaseOutcome::kStillRunning;
    }
    if (published == PublishedRecordState::kMissing) return OwnershipReleaseOutcome::kAlreadyAbsent;
    return remove_process_ownership_record(permit.context, permit.record);
  }();
  // Here, on the thread that may block, rather than where the permit is dropped.
  permit.claim.release();
  return released;
}

OwnershipResult<SignalOutcome> kill_owned_process_now(const PersistedProcessRecord& record) {
  const std::uint32_t pid = record.child.pid;
  if (!process::is_valid_pid(pid)) return fail(ProcessOwnershipError::invalid_pid(pid));
  // Opened before the identity check: a pid reused after the check is not hit.
  auto pidfd = process::open_pidfd(static_cast<pid_t>(pid));
  // A failed pidfd open is not reported yet: if the process is absent, the classification gives
  // the better answer, AlreadyExited.
  if (auto settled = outcome_without_signal(classify_owned_process(record))) return *settled;
  if (pidfd.has_value()) {
    auto sent = process::signal_pidfd(pidfd->get(), SIGKILL);
    // ESRCH means the leader ended after the check. That is no failure, and a group still has its
    // other members to end.
    if (!sent.has_value() && sent.error().os_code() != ESRCH) return SignalOutcome(outcome::Failed{sent.error().display()});
  }
  if (!is_process_group_kind(record.kind)) {
    if (!pidfd.has_value()) return SignalOutcome(outcome::Failed{pidfd.error().display()});
    return SignalOutcome(outcome::Sent{});
  }
  // Runs even when the leader's pidfd could not be opened, as members can be reached through the
  // session or the record id as mark.
  QZ_TRY(auto members, signal_process_tree(pid, true, record.record_id));
  // The leader alone may have been all there was.
  if (pidfd.has_value() && std::holds_alternative<outcome::AlreadyExited>(members)) return SignalOutcome(outcome::Sent{});
  return members;
}

// There is no record to classify here, so the kill goes to whichever process holds the pid when
// the pidfd is opened.
void force_kill_pid(std::uint32_t pid) {
  auto result = signal_single_process(pid);
  if (!result.has_value()) {
    if (result.error().is(ProcessOwnershipError::Kind::kInvalidPid)) {
      QZ_LOG_WARN(kSignalTarget, "[pid_tracker] Invalid PID for force kill {}: {}", pid, result.error().display());
    } else {
      QZ_LOG_WARN(kSignalTarget, "[pid_tracker] Force kill for PID {} failed: {}", pid, result.error().display());
    }
    return;
  }
  // A kill that did not work arrives as a value, not as an error, so it needs this second check.
  if (!is_settled(*result)) QZ_LOG_WARN(kSignalTarget, "[pid_tracker] Force kill for PID {} returned {}", pid, debug_form(*result));
}

void force_kill_dev_server_pid(std::uint32_t pid) {
  // No mark is passed, so the tree is found by its session alone.
  auto result = signal_process_tree(pid, true);
  if (!result.has_value()) {
    if (result.error().is(ProcessOwnershipError::Kind::kInvalidPid)) {
      QZ_LOG_WARN(kSignalTarget, "[pid_tracker] Invalid dev-server PID {}: {}", pid, result.error().display());
    } else {
      QZ_LOG_WARN(kSignalTarget, "[pid_tracker] Dev-server force kill for PID {} failed: {}", pid,
                  result.error().display());
    }
    return;
  }
  if (!is_settled(*result)) {
    QZ_LOG_WARN(kSignalTarget, "[pid_tracker] Dev-server force kill for PID {} returned {}", pid, debug_form(*result));
  }
}

}  // namespace qz::agents
