/*
 * Finds the still-running agent processes that the ownership store records for a session, and
 * kills one of them on request. The listing validates the id, locks the registry, and then filters
 * the records by kind, session and live identity before sorting them by pid; the pid-only listing
 * is a projection of it. The kill takes one such record and works under that record's claim
 * instead of the registry lock. Listing errors go back to the caller, while kill errors end in the
 * log.
 */
#include "sessions/recovery/owned_session_processes.hpp"

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "agents/process/group_signal_outcome.hpp"
#include "agents/process/owned_signalling.hpp"
#include "agents/process/ownership_claim.hpp"
#include "agents/process/ownership_context.hpp"
#include "agents/process/ownership_registration.hpp"
#include "agents/process/process_classification.hpp"
#include "core/log/log.hpp"

namespace qz::sessions {

namespace owned_session_processes_detail {

constexpr const char* kRecoveryTarget = "quillarbor_lib::commands::session_recovery";

bool is_agent_session_kind(agents::OwnedProcessKind kind) {
  using K = agents::OwnedProcessKind;
  return kind == K::kClaudeSession || kind == K::kCodexSession || kind == K::kOpenCodeOrchestration ||
         kind == K::kOpenCodeSession || kind == K::kGrokSession;
}

// A record whose file went away, or that is not a valid record, is no owner.
bool is_skippable_read_failure(const agents::ProcessOwnershipError& error) {
  using Kind = agents::ProcessOwnershipError::Kind;
  if (error.is(Kind::kInvalidRecord) || error.is(Kind::kInvalidPid)) return true;
  // A listed file can be gone by the time it is read, so ENOENT is passed over; other I/O errors
  // end the listing, since skipping them could hide a leftover process.
  return error.is(Kind::kIo) && error.io && error.io->os_code() == ENOENT;
}

}  // namespace owned_session_processes_detail

agents::OwnershipResult<std::vector<agents::PersistedProcessRecord>> list_owned_session_processes(
    std::string_view session_id) {
  namespace detail = owned_session_processes_detail;
  QZ_TRY_VOID(agents::validate_session_id(session_id));
  QZ_TRY(auto context, agents::resolve_process_ownership_paths());
  std::lock_guard registry(agents::ownership_registry_lock());
  QZ_TRY_VOID(agents::create_ownership_directories(context));
  QZ_TRY(auto paths, agents::list_ownership_records(context));
  std::vector<agents::PersistedProcessRecord> owned;
  for (const auto& path : paths) {
    auto record = agents::read_process_ownership_record(path);
    if (!record.has_value()) {
      if (detail::is_skippable_read_failure(record.error())) continue;
      return fail(std::move(record).error());
    }
    if (!detail::is_agent_session_kind(record->kind) || record->session_id != session_id) continue;
    // The kernel can reuse a pid after its process exits, so a matching number is not enough; a
    // record in a state other than kSame is dropped.
    if (agents::check_process_identity(record->child) != agents::ProcessIdentityState::kSame) continue;
    owned.push_back(std::move(*record));
  }
  // std::unique removes adjacent duplicates only, so the sort by pid has to come first: pids 40,
  // 12, 40 become 12, 40, 40 and then 12, 40. Which of two records with the same pid survives is
  // not specified.
  std::sort(owned.begin(), owned.end(), [](const auto& a, const auto& b) { return a.child.pid < b.child.pid; });
  owned.erase(std::unique(owned.begin(), owned.end(),
                          [](const auto& a, const auto& b) { return a.child.pid == b.child.pid; }),
              owned.end());
  return owned;
}

agents::OwnershipResult<std::vector<std::uint32_t>> list_owned_session_pids(std::string_view session_id) {
  QZ_TRY(auto records, list_owned_session_processes(session_id));
  std::vector<std::uint32_t> pids;
  pids.reserve(records.size());
  for (const auto& record : records) pids.push_back(record.child.pid);
  return pids;
}

void kill_owned_session_process(const agents::PersistedProcessRecord& record) {
  namespace detail = owned_session_processes_detail;
  const std::uint32_t pid = record.child.pid;
  auto context = agents::resolve_process_ownership_paths();
  if (!context.has_value()) {
    QZ_LOG_WARN(detail::kRecoveryTarget, "[session_recovery] kill of PID {} skipped: {}", pid,
                context.error().display());
    return;
  }
  // `claim` stays in scope until the function returns, so it still covers the kill below.
  auto claim = agents::acquire_process_ownership_claim(*context, record.record_id);
  // A busy claim is a successful result, so it needs its own test beside the error case.
  if (!claim.has_value() || claim->is_busy()) {
    QZ_LOG_WARN(detail::kRecoveryTarget, "[session_recovery] kill of PID {} skipped: {}", pid,
                claim.has_value() ? std::string("its ownership record is claimed by another task")
                                  : claim.error().display());
    return;
  }
  auto killed = agents::kill_owned_process_now(record);
  if (!killed.has_value()) {
    QZ_LOG_WARN(detail::kRecoveryTarget, "[session_recovery] kill of PID {} failed: {}", pid, killed.error().display());
    return;
  }
  QZ_LOG_INFO(detail::kRecoveryTarget, "[session_recovery] kill of PID {}: {}", pid, agents::debug_form(*killed));
}

}  // namespace qz::sessions
