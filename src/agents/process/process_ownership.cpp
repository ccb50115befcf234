/*
 * Walks the published ownership records and ends or forgets the processes they describe, either to
 * recover what ended owners left behind or to clean up after the current owner. Both walks select
 * records by owner and hand each candidate to reconcile_claimed_record, which claims it, checks it
 * again, classifies the process and then kills or removes. Doubt at any of these steps keeps the
 * record, so a later walk can try again. Trouble with a single record goes into the report's
 * counts and error texts, while failing paths, directories or listings end the whole call with an
 * error.
 */
#include "agents/process/process_ownership.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "agents/process/owned_signalling.hpp"
#include "agents/process/ownership_claim.hpp"
#include "agents/process/ownership_claim_file.hpp"
#include "agents/process/ownership_context.hpp"
#include "agents/process/process_classification.hpp"
#include "core/ids/ids.hpp"
#include "core/log/log.hpp"
#include "core/text_debug.hpp"
#include "platform/process/process_identity.hpp"

namespace qz::agents {
namespace {

constexpr const char* kPidTrackerLogTarget = "quillarbor_lib::utils::pid_tracker";

std::string debug_text_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_quote(texts[i]);
  }
  out += "]";
  return out;
}

// The counts one reconciliation under a held claim adds to a report.
struct Reconciled {
  std::size_t terminated = 0;
  std::size_t removed = 0;
  std::size_t identity_mismatch_removed = 0;
  // At most 1 per call, since each path that counts it returns without counting again.
  std::size_t retained = 0;
};

// Claim, verify, classify, and kill or remove: the shared walk step of
// recovery and exit clean-up.
Reconciled reconcile_claimed_record(const ProcessOwnershipContext& context, const PersistedProcessRecord& record,
                                    std::vector<std::string>& errors) {
  Reconciled out;
  // Counts the record as kept and notes why; returning the counts lets an early exit be written as
  // a single return statement.
  auto retain_with = [&](const ProcessOwnershipError& error) {
    ++out.retained;
    errors.push_back(error.display());
    return out;
  };
  // The claim attempt stays in scope until the function returns, so the checks, the kill and the
  // removal all happen within its lifetime.
  auto attempt = acquire_process_ownership_claim(context, record.record_id);
  if (!attempt.has_value()) return retain_with(attempt.error());
  // A busy claim is no failure: the record counts as retained and no error text is added.
  if (attempt->is_busy()) {
    ++out.retained;
    return out;
  }
  // The caller read the record before the claim was taken, so the published file is checked again
  // here; a record that has gone missing meanwhile adds nothing to any count.
  auto published = verify_published_ownership_record(context, record);
  if (!published.has_value()) return retain_with(published.error());
  if (*published == PublishedRecordState::kMissing) return out;
  auto remove = [&]() -> bool {
    auto removed = remove_process_ownership_record(context, record);
    if (!removed.has_value()) {
      retain_with(removed.error());
      return false;
    }
    // Every successful outcome counts, kAlreadyAbsent included.
    ++out.removed;
    return true;
  };
  switch (classify_owned_process(record)) {
    case ProcessIdentityState::kReplaced:
      // The pid now belongs to another process, so nothing is signalled. One such record adds 1 to
      // removed and 1 to identity_mismatch_removed.
      if (remove()) ++out.identity_mismatch_removed;
      return out;
    case ProcessIdentityState::kAbsent:
      remove();
      return out;
    case ProcessIdentityState::kUnknown:
      ++out.retained;
      return out;
    case ProcessIdentityState::kSame:
      break;
  }
  auto killed = kill_owned_process_now(record);
  if (!killed.has_value()) return retain_with(killed.error());
  // Only these two outcomes lead on to the wait. After any other the process may still be running,
  // so the record stays, without an error text.
  if (!std::holds_alternative<group_signal_outcome::Sent>(*killed) &&
      !std::holds_alternative<group_signal_outcome::AlreadyExited>(*killed)) {
    ++out.retained;
    return out;
  }
  // A sent signal does not prove an end. The record may go only once the process, or the tree of a
  // group kind, is seen to be gone; removing it earlier would lose track of a survivor.
  if (await_owned_process_absence(record) != AbsenceWaitResult::kGone) {
    ++out.retained;
    return out;
  }
  // A completed kill gives terminated 1 and removed 1; if the removal fails, retained is 1 and
  // terminated stays 0. A process that had already exited when signalled counts as terminated too.
  if (remove()) ++out.terminated;
  return out;
}

// Whether the file's metadata can be read, links followed: a link that leads
// nowhere is no ledger.
bool has_metadata(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

std::string debug_form(const RecoveryReport& report) {
  return fmt::format(
      "RecoveryReport {{ terminated: {}, removed: {}, live_owner_skipped: {}, identity_mismatch_removed: {}, "
      "quarantined: {}, retained: {}, errors: {} }}",
      report.terminated, report.removed, report.live_owner_skipped, report.identity_mismatch_removed,
      report.quarantined, report.retained, debug_text_list(report.errors));
}

std::string debug_form(const CleanupReport& report) {
  return fmt::format(
      "CleanupReport {{ terminated: {}, removed: {}, skipped_other_owner: {}, retained: {}, errors: {} }}",
      report.terminated, report.removed, report.skipped_other_owner, report.retained,
      debug_text_list(report.errors));
}

Result<RecoveryReport, ProcessOwnershipError> recover_owned_processes() {
  QZ_TRY(auto context, resolve_process_ownership_paths());
  return recover_owned_processes(context);
}

Result<RecoveryReport, ProcessOwnershipError> recover_owned_processes(
    const std::optional<std::filesystem::path>& data_dir) {
  QZ_TRY(auto context, ownership_context_in(data_dir));
  return recover_owned_processes(context);
}

Result<RecoveryReport, ProcessOwnershipError> recover_owned_processes(const ProcessOwnershipContext& context) {
  QZ_TRY_VOID(create_ownership_directories(context));
  RecoveryReport report;

  if (has_metadata(context.legacy_ledger_path)) {
    if (auto created = create_ownership_directories(context); !created.has_value()) {
      report.errors.push_back(created.error().display());
    } else {
      // The stamp resolves only to the second, so the UUID keeps two files moved within one second
      // apart; rename would silently replace an existing file of the same name.
      const auto destination =
          context.quarantine_dir / ("quillarbor.pids.legacy-" + quarantine_stamp() + "-" + ids::new_uuid_v4());
      if (::rename(context.legacy_ledger_path.c_str(), destination.c_str()) == 0) {
        QZ_LOG_WARN(kPidTrackerLogTarget,
                    "[pid_tracker] Quarantined legacy PID ledger at {}; entries were not signalled because they lack "
                    "exact owner identity",
                    destination.string());
        ++report.quarantined;
      } else {
        report.errors.push_back(ProcessOwnershipError::io_failure("quarantine legacy PID ledger",
                                                                  context.legacy_ledger_path,
                                                                  IoError::from_errno(errno))
                                    .display());
      }
    }
  }

  QZ_TRY(auto paths, list_ownership_records(context));
  for (const auto& path : paths) {
    auto inspected = inspect_process_ownership_record(path);
    if (inspected.state == InspectedOwnershipRecord::State::kInvalid) {
      report.errors.push_back(inspected.error->display());
      // A record of a newer schema stays in place for a build that can read it. Other invalid
      // records are moved to quarantine, so the next walk does not list them again.
      if (inspected.error->is(ProcessOwnershipError::Kind::kNewerSchemaVersion)) {
        ++report.retained;
        continue;
      }
      auto moved = quarantine_ownership_artifact(context, path, "invalid-record");
      if (moved.has_value()) {
        ++report.quarantined;
      } else {
        report.errors.push_back(moved.error().display());
      }
      continue;
    }
    const auto& record = inspected.record;
    // Classification depends on the kind, so a record whose kind is not understood is kept without
    // looking at its owner or signalling its process.
    if (inspected.state == InspectedOwnershipRecord::State::kUnknownKind) {
      ++report.retained;
      report.errors.push_back(fmt::format(
          "retained ownership record {} with process kind `{}` written by a newer Quillarbor build", record.record_id,
          inspected.unknown_kind));
      continue;
    }
    const auto& owner = record.owner.process;
    // The same birth identity means the owner still runs and keeps its processes. A different one
    // means the owner has ended and its pid was reused: a record naming owner pid 4000, now held
    // by a process with another birth identity, goes on to reconciliation. If no identity can be
    // read, the owner counts as ended only when the pid is proven absent.
    if (auto current = process::read_birth_identity(owner.pid)) {
      if (*current == owner.birth_identity) {
        ++report.live_owner_skipped;
        continue;
      }
    } else if (process::query_process_presence(owner.pid) != process::ProcessPresence::kAbsent) {
      ++report.retained;
      report.errors.push_back(fmt::format("could not verify owner process {} for record {}; retained without signalling",
                                          owner.pid, record.record_id));
      continue;
    }
    const Reconciled done = reconcile_claimed_record(context, record, report.errors);
    report.terminated += done.terminated;
    report.removed += done.removed;
    report.identity_mismatch_removed += done.identity_mismatch_removed;
    report.retained += done.retained;
  }
  // After the walk, whose removals took their claims with them: what is left
  // without a record is an earlier run's.
  sweep_unused_ownership_claims(context);
  return report;
}

Result<CleanupReport, ProcessOwnershipError> final_process_cleanup() {
  QZ_TRY(auto context, resolve_process_ownership_paths());
  return final_process_cleanup(context);
}

Result<CleanupReport, ProcessOwnershipError> final_process_cleanup(const std::optional<std::filesystem::path>& data_dir) {
  QZ_TRY(auto context, ownership_context_in(data_dir));
  return final_process_cleanup(context);
}

Result<CleanupReport, ProcessOwnershipError> final_process_cleanup(const ProcessOwnershipContext& context) {
  QZ_TRY_VOID(create_ownership_directories(context));
  QZ_TRY(auto paths, list_ownership_records(context));
  CleanupReport report;
  for (const auto& path : paths) {
    auto record = read_process_ownership_record(path);
    if (!record.has_value()) {
      // Unlike recovery, this walk leaves an unreadable record where it is and does not quarantine
      // it.
      ++report.retained;
      report.errors.push_back(record.error().display());
      continue;
    }
    // The whole owner identity is compared, so records of other owners are skipped without asking
    // whether those owners still run; that question belongs to recovery.
    if (record->owner != context.owner) {
      ++report.skipped_other_owner;
      continue;
    }
    // identity_mismatch_removed is not carried over, but such records still show up in removed.
    const Reconciled done = reconcile_claimed_record(context, *record, report.errors);
    report.terminated += done.terminated;
    report.removed += done.removed;
    report.retained += done.retained;
  }
  return report;
}

}  // namespace qz::agents
