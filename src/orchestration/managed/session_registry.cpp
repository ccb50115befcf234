/*
 * Keeps the in-memory map from canonical session id to shared entry and moves each entry through
 * its stages. An agent turn goes through reserve_managed_spawn, publish_managed_spawn,
 * publish_writer_policy and arm_writer_turn_attestation in that order, and the last two refuse
 * when the flags set before them are missing. A start that is rolled back goes to
 * settle_spawn_reservation, which clears the durable marker before the entry. Flags, turn state
 * and attestation live on the entry rather than in the map, so whoever holds a handle still sees a
 * teardown or retirement after the map has dropped it.
 */
#include "orchestration/managed/session_registry.hpp"

#include <fmt/format.h>

#include "core/white_space.hpp"
#include "orchestration/managed/dispatch_guards.hpp"
#include "orchestration/managed/reservation_release.hpp"
#include "orchestration/store/managed_sessions.hpp"
#include "orchestration/managed/tool_check.hpp"

namespace qz::orchestration::managed {
namespace {

std::string not_owned(const std::string& id) { return fmt::format("Session {} is not owned by the orchestrator", id); }

bool is_agent_turn(const OrchestrationSessionEntry& entry) {
  return entry.purpose == OrchestrationSessionPurpose::kAgentTurn;
}

}  // namespace

// The flag is stored before the wake, so a waiter that wakes and reads it finds it set. A repeated
// call changes nothing and merely wakes the waiters again.
void OrchestrationSessionEntry::request_teardown() {
  teardown_requested.store(true);
  teardown_waiters.notify_waiters();
}

// The callers in this registry take the entry out of the map before they call this, so a task
// woken from released() no longer finds this entry under its id.
void OrchestrationSessionEntry::mark_retired() {
  retired.store(true);
  retire_waiters.notify_waiters();
}

// Wakes the same waiters as mark_retired because released() waits for either condition through one
// subscription. The entry is not removed from the map here.
void OrchestrationSessionEntry::mark_review_call_ended() {
  review_call_ended.store(true);
  retire_waiters.notify_waiters();
}

boost::asio::awaitable<void> OrchestrationSessionEntry::released() {
  // A wake by itself proves nothing; the flags decide, so each pass takes a new subscription and
  // reads them again.
  while (true) {
    auto woken = retire_waiters.subscribe();
    if (retired.load() || review_call_ended.load()) co_return;
    co_await woken.notified();
  }
}

// Repeating a reservation is harmless: the same id, owner and purpose give back the live entry
// with true, and the durable step is not run again. The map stays locked from the first look-up to
// the end, so two concurrent calls cannot both pass the checks and insert.
Result<std::pair<EntryHandle, bool>, std::string> ManagedSessionRegistry::reserve(
    std::string_view session_id, const OrchestrationAgentSessionOwner& owner, OrchestrationSessionPurpose purpose,
    const DurableReservation& durable) {
  QZ_TRY(const std::string id, agents::parse_orchestration_session_id(session_id));
  QZ_TRY(const OrchestrationAgentSessionOwner checked, agents::check_orchestration_session_input(owner));
  auto map = map_.lock();
  if (!map) return fail(std::string(kRegistryUnavailable));
  if (auto found = (*map)->find(id); found != (*map)->end()) {
    const EntryHandle& entry = found->second;
    // A retired entry that is still in the map does not count as a match, so even its former owner
    // gets the error below rather than a dead entry.
    if (entry->owner == checked && entry->purpose == purpose && !entry->retired.load()) {
      return std::pair{entry, true};
    }
    return fail(fmt::format("Session {} already has a different orchestration owner", id));
  }
  // An attempt holds at most one live session for each purpose. If run r1, step s1, attempt 1
  // holds session A as kAgentTurn, it cannot reserve B as kAgentTurn, but it can reserve B as
  // kPrivateReview. The map is keyed by session id, so this takes a scan of the whole map.
  for (const auto& [other_id, other] : **map) {
    if (other->owner == checked && other->purpose == purpose && !other->retired.load()) {
      return fail(fmt::format("Orchestration attempt {}/{}/{} already owns active session {} for purpose {}",
                              checked.run_id, checked.step_id, checked.attempt, other_id,
                              agents::orchestration_session_purpose_text(purpose)));
    }
  }
  auto entry = std::make_shared<OrchestrationSessionEntry>(checked, purpose);
  (*map)->emplace(id, entry);
  // The durable step runs with the map locked, so it must not call back into this registry. On
  // failure the entry is taken out before the lock is released, so no look-up ever returns a
  // reservation without its durable half.
  if (durable) {
    if (auto reserved = durable(); !reserved.has_value()) {
      (*map)->erase(id);
      entry->mark_retired();
      return fail(std::move(reserved).error());
    }
  }
  return std::pair{entry, false};
}

// An absent session is a success holding a null handle; errors are kept for a malformed id or a
// poisoned map. Callers must therefore test the handle as well as the result.
Result<EntryHandle, std::string> ManagedSessionRegistry::find(std::string_view session_id) {
  QZ_TRY(const std::string id, agents::parse_orchestration_session_id(session_id));
  auto map = map_.lock();
  if (!map) return fail(std::string(kRegistryUnavailable));
  auto found = (*map)->find(id);
  return found == (*map)->end() ? EntryHandle() : found->second;
}

// Proves the id and the owner only; purpose, stage and retirement are left to each caller, whose
// rules differ. Unlike find, an absent session is an error here.
Result<ManagedSessionRegistry::Prologue, std::string> ManagedSessionRegistry::owned_entry(
    std::string_view session_id, const OrchestrationAgentSessionOwner& owner) {
  QZ_TRY(std::string id, agents::parse_orchestration_session_id(session_id));
  QZ_TRY(const OrchestrationAgentSessionOwner checked, agents::check_orchestration_session_input(owner));
  auto map = map_.lock();
  if (!map) return fail(std::string(kRegistryUnavailable));
  auto found = (*map)->find(id);
  if (found == (*map)->end()) return fail(not_owned(id));
  if (!(found->second->owner == checked)) {
    return fail(fmt::format("Session {} is owned by a different orchestration attempt", id));
  }
  // The handle is copied while the map is still locked. It keeps the entry alive after the lock is
  // dropped on return, even if another thread then removes it from the map.
  EntryHandle entry = found->second;
  return Prologue{std::move(id), std::move(entry)};
}

// Differs from owned_entry in that an absent session is a null handle, not an error, while a
// present one must also match in purpose and not be retired. Null therefore means the id is free,
// and an error means it is taken by something else.
Result<EntryHandle, std::string> ManagedSessionRegistry::find_owned_session_entry(
    std::string_view session_id, const OrchestrationAgentSessionOwner& owner, OrchestrationSessionPurpose purpose) {
  QZ_TRY(const std::string id, agents::parse_orchestration_session_id(session_id));
  QZ_TRY(const OrchestrationAgentSessionOwner checked, agents::check_orchestration_session_input(owner));
  auto map = map_.lock();
  if (!map) return fail(std::string(kRegistryUnavailable));
  auto found = (*map)->find(id);
  if (found == (*map)->end()) return EntryHandle();
  const EntryHandle& entry = found->second;
  if (entry->owner == checked && entry->purpose == purpose && !entry->retired.load()) return entry;
  return fail(fmt::format("Session {} already has a different orchestration owner", id));
}

// Marks the session's single turn as dispatched, which must happen before the prompt is sent:
// fail_writer_dispatch and fail_managed_turn_closed record a failure only for a dispatched turn.
Result<void, std::string> ManagedSessionRegistry::arm_writer_turn_attestation(
    std::string_view session_id, const OrchestrationAgentSessionOwner& owner) {
  QZ_TRY(const Prologue found, owned_entry(session_id, owner));
  const auto& entry = *found.entry;
  if (!is_agent_turn(entry)) {
    return fail(fmt::format("Session {} cannot arm writer attestation from a private review capability", found.id));
  }
  if (!entry.published.load() || entry.teardown_requested.load()) {
    return fail(fmt::format("Session {} cannot start an attested orchestration turn", found.id));
  }
  // Set by publish_writer_policy, which itself needs a published session, so a prompt cannot be
  // armed before both steps are done.
  if (!entry.policy_published.load()) {
    return fail(
        fmt::format("Session {} cannot dispatch before its frozen provider policy is configured", found.id));
  }
  auto turn = found.entry->turn_state.lock();
  if (!turn) return fail(std::string(kTurnStateUnavailable));
  // The test and the set below happen under one hold of the turn state lock, so of two concurrent
  // dispatches exactly one succeeds and the other gets this error.
  if ((*turn)->turn_dispatched) {
    return fail(fmt::format("Session {} already dispatched its managed orchestration turn", found.id));
  }
  (*turn)->turn_dispatched = true;
  return {};
}

// Hands out the turn lock without taking it; the caller awaits it afterwards. The stage is checked
// before that wait, so it may have changed by the time the lock is won.
// require_live_agent_turn_session makes the same stage check without handing out a lock.
Result<std::shared_ptr<sync::AsyncMutex>, std::string> ManagedSessionRegistry::acquire_live_session_turn_lock(
    std::string_view session_id, const OrchestrationAgentSessionOwner& owner) {
  QZ_TRY(const Prologue found, owned_entry(session_id, owner));
  const auto& entry = *found.entry;
  if (entry.purpose == OrchestrationSessionPurpose::kPrivateReview) {
    return fail(fmt::format("Session {} is a private review capability and requires backend cleanup", found.id));
  }
  if (!entry.published.load()) return fail(fmt::format("Session {} is not a live orchestration session", found.id));
  if (entry.teardown_requested.load()) {
    return fail(fmt::format("Session {} orchestration cancellation is in progress", found.id));
  }
  // The returned pointer shares ownership of the mutex, so it stays valid even if the entry is
  // retired and destroyed while the caller waits on it.
  return entry.turn_lock;
}

Result<void, std::string> ManagedSessionRegistry::require_live_agent_turn_session(
    std::string_view session_id, const OrchestrationAgentSessionOwner& owner) {
  QZ_TRY(const Prologue found, owned_entry(session_id, owner));
  const auto& entry = *found.entry;
  if (!is_agent_turn(entry)) {
    return fail(fmt::format("Session {} is a private review capability, not an agent-turn session", found.id));
  }
  if (!entry.published.load() || entry.teardown_requested.load()) {
    return fail(fmt::format("Session {} is not a live orchestration session", found.id));
  }
  return {};
}

// Has the same conditions as acquire_live_session_turn_lock except that a requested teardown is no
// obstacle, since a stop has to get through while a cancellation is in progress.
Result<std::shared_ptr<sync::AsyncMutex>, std::string> ManagedSessionRegistry::acquire_session_turn_lock_for_stop(
    std::string_view session_id, const OrchestrationAgentSessionOwner& owner) {
  QZ_TRY(const Prologue found, owned_entry(session_id, owner));
  const auto& entry = *found.entry;
  if (entry.purpose == OrchestrationSessionPurpose::kPrivateReview) {
    return fail(fmt::format("Session {} is a private review capability and requires backend cleanup", found.id));
  }
  if (!entry.published.load()) return fail(fmt::format("Session {} is not a live orchestration session", found.id));
  return entry.turn_lock;
}

Result<void, std::string> ManagedSessionRegistry::fail_writer_dispatch(std::string_view session_id,
                                                                       const OrchestrationAgentSessionOwner& owner,
                                                                       std::string_view failure) {
  QZ_TRY(const Prologue found, owned_entry(session_id, owner));
  auto& entry = *found.entry;
  if (!is_agent_turn(entry)) {
    return fail(fmt::format("Session {} cannot fail writer dispatch from a private review capability", found.id));
  }
  {
    auto turn = entry.turn_state.lock();
    if (!turn) return fail(std::string(kTurnStateUnavailable));
    // With no turn armed there is nothing to fail, so the call succeeds without recording or
    // waking anything. A caller can report a dispatch failure without knowing how far the dispatch
    // got.
    if (!(*turn)->turn_dispatched) return {};
    // The teardown flag decides how the same failure is recorded: a send that broke after a
    // teardown request counts as cancelled, any other as failed.
    if (entry.teardown_requested.load()) {
      record_turn_failure(**turn, TerminalOutcome::kCancelled,
                          fmt::format("Managed agent prompt dispatch was cancelled by orchestration teardown: {}",
                                      failure));
    } else {
      record_turn_failure(**turn, TerminalOutcome::kFailed,
                          fmt::format("Managed agent prompt dispatch failed: {}", failure));
    }
  }
  // The turn state lock was released at the end of the block above, so woken waiters can read the
  // outcome without blocking on this thread.
  entry.turn_waiters.notify_waiters();
  return {};
}

// Belongs between publish_managed_spawn and arm_writer_turn_attestation. Calling it again while
// the session is live has no further effect.
Result<void, std::string> ManagedSessionRegistry::publish_writer_policy(std::string_view session_id,
                                                                        const OrchestrationAgentSessionOwner& owner) {
  QZ_TRY(const Prologue found, owned_entry(session_id, owner));
  auto& entry = *found.entry;
  if (!is_agent_turn(entry)) {
    return fail(fmt::format("Session {} cannot publish writer policy from a private review capability", found.id));
  }
  if (!entry.published.load() || entry.teardown_requested.load()) {
    return fail(fmt::format("Session {} cannot publish its frozen provider policy", found.id));
  }
  entry.policy_published.store(true);
  return {};
}

// Returns a snapshot in no particular order. The handles keep their entries alive, but an entry
// may be retired after the call returns, so callers should read the flags again before acting. The
// run id is compared in its trimmed form.
Result<std::vector<std::pair<std::string, EntryHandle>>, std::string> ManagedSessionRegistry::list_run_session_entries(
    std::string_view run_id) {
  const std::string_view trimmed = trim_white_space(run_id);
  if (trimmed.empty()) return fail(std::string("Orchestration session runId cannot be empty"));
  auto map = map_.lock();
  if (!map) return fail(std::string(kRegistryUnavailable));
  std::vector<std::pair<std::string, EntryHandle>> entries;
  for (const auto& [id, entry] : **map) {
    if (entry->owner.run_id == trimmed && !entry->retired.load()) entries.emplace_back(id, entry);
  }
  return entries;
}

// The id is used as the map key without being parsed, so it must already be canonical.
bool ManagedSessionRegistry::retire_exact_session_entry(std::string_view session_id, const EntryHandle& entry) {
  bool removed = false;
  {
    auto map = map_.lock_ignoring_poison();
    auto found = map->find(std::string(session_id));
    // Compares the handle, not just the id: if the id has since been given to a new entry, that
    // one stays in the map and the result is false.
    if (found != map->end() && found->second == entry) {
      map->erase(found);
      removed = true;
    }
  }
  // Runs whether or not the map held the entry, so tasks waiting on this handle are released in
  // either case.
  if (entry) entry->mark_retired();
  return removed;
}

void ManagedSessionRegistry::retire_session_registry_entry(std::string_view session_id) {
  EntryHandle entry;
  {
    auto map = map_.lock();
    if (!map) return;
    auto found = (*map)->find(std::string(session_id));
    if (found == (*map)->end()) return;
    // The handle is moved out before the erase destroys its slot, which keeps the entry alive so
    // it can be marked retired once the map is unlocked.
    entry = std::move(found->second);
    (*map)->erase(found);
  }
  entry->mark_retired();
}

// Returns a copy, so the caller holds no lock. An attestation not yet made comes back as a
// successful kPending, which the caller must tell apart from kAttested.
Result<PolicyAttestation, std::string> ManagedSessionRegistry::read_policy_attestation(std::string_view session_id) {
  EntryHandle entry;
  {
    auto map = map_.lock();
    if (!map) return fail(std::string(kRegistryUnavailable));
    auto found = (*map)->find(std::string(session_id));
    if (found == (*map)->end()) return fail(not_owned(std::string(session_id)));
    entry = found->second;
  }
  // The map lock ended with the block above, in keeping with the rule that it is never held
  // together with an entry's attestation lock.
  if (!is_agent_turn(*entry) || !entry->published.load() || entry->teardown_requested.load() ||
      entry->retired.load()) {
    return fail(fmt::format("Session {} has no live managed Claude policy capability", session_id));
  }
  auto attestation = entry->policy_attestation.lock();
  if (!attestation) return fail(std::string("Managed Claude policy attestation is unavailable"));
  return **attestation;
}

// Answers false for a malformed id, a poisoned map, an absent session and a retired one alike. A
// live entry counts whatever its purpose or stage.
bool ManagedSessionRegistry::is_native_managed(std::string_view session_id) const {
  auto id = agents::parse_orchestration_session_id(session_id);
  if (!id.has_value()) return false;
  auto map = map_.lock();
  if (!map) return false;
  auto found = (*map)->find(*id);
  return found != (*map)->end() && !found->second->retired.load();
}

// No reason means the policy passed; a reason means it was rejected. A report is accepted from the
// moment the spawn is claimed, so it may arrive before publish_managed_spawn.
Result<void, std::string> ManagedSessionRegistry::publish_policy_attestation(std::string_view session_id,
                                                                             const std::optional<std::string>& reason) {
  QZ_TRY(const std::string id, agents::parse_orchestration_session_id(session_id));
  QZ_TRY(const EntryHandle entry, find(id));
  if (!entry) return fail(not_owned(id));
  // A reviewer keeps no writer attestation; a passed policy lets its review
  // go on and a rejected one ends it.
  if (entry->purpose == OrchestrationSessionPurpose::kPrivateReview && !reason) return {};
  if (!is_agent_turn(*entry)) {
    return fail(fmt::format("Session {} cannot attest Claude policy for a non-writer capability", id));
  }
  // A session whose turn was failed closed (or that is being torn down) has
  // no spawn left to speak for: a later init is refused, not compared.
  if (entry->retired.load() || entry->teardown_requested.load() ||
      (!entry->claimed.load() && !entry->published.load())) {
    return fail(fmt::format("Session {} cannot publish Claude policy outside its active spawn", id));
  }
  {
    auto attestation = entry->policy_attestation.lock();
    if (!attestation) return fail(std::string("Managed Claude policy attestation is unavailable"));
    PolicyAttestation next{reason ? PolicyAttestation::Kind::kRejected : PolicyAttestation::Kind::kAttested,
                           reason ? bound_terminal_text(*reason) : std::string()};
    auto& current = **attestation;
    // The first report settles the attestation and an identical repeat is accepted. For example, a
    // rejection with reason "x" may arrive twice, but a pass or a rejection with reason "y" after
    // it is contradictory and leaves the stored value unchanged. Reasons are compared in the
    // bounded form in which they are stored.
    if (current.kind != PolicyAttestation::Kind::kPending &&
        (current.kind != next.kind || current.reason != next.reason)) {
      return fail(fmt::format("Session {} emitted contradictory Claude policy attestations", id));
    }
    current = std::move(next);
  }
  entry->policy_changed.notify_waiters();
  return {};
}

// The result tells whether this call recorded the failure. It is false when no turn was dispatched
// or the turn already had a terminal, which is then kept; teardown is requested in both cases.
Result<bool, std::string> ManagedSessionRegistry::fail_managed_turn_closed(std::string_view session_id,
                                                                           std::string_view reason) {
  QZ_TRY(const std::string id, agents::parse_orchestration_session_id(session_id));
  QZ_TRY(const EntryHandle entry, find(id));
  if (!entry) return fail(not_owned(id));
  bool failed_turn = false;
  {
    auto turn = entry->turn_state.lock();
    if (!turn) return fail(std::string(kTurnStateUnavailable));
    if ((*turn)->turn_dispatched && !(*turn)->has_terminal()) {
      record_turn_failure(**turn, TerminalOutcome::kFailed,
                          fmt::format("Managed Claude policy attestation failed mid-turn: {}", reason));
      failed_turn = true;
    }
  }
  // Comes after the failure is recorded, so a task woken by the teardown finds the turn's terminal
  // already in place.
  entry->request_teardown();
  entry->turn_waiters.notify_waiters();
  return failed_turn;
}

// Gives up a reservation that no start has used. The map stays locked throughout, including the
// durable call, so the id cannot be reserved again halfway and the iterator stays valid for the
// erase. The durable release must therefore not call back into this registry.
Result<void, std::string> ManagedSessionRegistry::release_reservation(
    std::string_view session_id, const OrchestrationAgentSessionOwner& owner,
    agents::OrchestrationReleasableSessionPurpose releasable) {
  QZ_TRY(const std::string id, agents::parse_orchestration_session_id(session_id));
  QZ_TRY(const OrchestrationAgentSessionOwner checked, agents::check_orchestration_session_input(owner));
  const OrchestrationSessionPurpose purpose = agents::as_session_purpose(releasable);
  auto map = map_.lock();
  if (!map) return fail(std::string(kRegistryUnavailable));
  auto found = (*map)->find(id);
  if (found == (*map)->end()) {
    // A durable marker can exist without an entry in this map, so its release is still attempted.
    // Whether a marker was actually removed does not matter here; only an error is passed on.
    if (!durable_release_) return {};
    QZ_TRY_VOID(durable_release_(id, checked, purpose));
    return {};
  }
  EntryHandle entry = found->second;
  if (!(entry->owner == checked) || entry->purpose != purpose) {
    return fail(fmt::format("Session {} reservation belongs to a different orchestration owner or purpose", id));
  }
  // A start has already taken the reservation, so the release succeeds without touching it and
  // leaves the session to that start.
  if (entry->claimed.load() || entry->published.load()) return {};
  // Set before the durable call, so publish_managed_spawn refuses the session from here on. If the
  // durable release fails or declines, the entry stays in the map with this flag set.
  entry->request_teardown();
  bool released = true;
  if (durable_release_) {
    QZ_TRY(released, durable_release_(id, checked, purpose));
  }
  if (!released) {
    return fail(fmt::format("Session {} acquired durable materialization and its reservation cannot be released", id));
  }
  (*map)->erase(found);
  entry->mark_retired();
  return {};
}

Result<void, std::string> ManagedSessionRegistry::reserve_managed_spawn(std::string_view session_id,
                                                                       const OrchestrationAgentSessionOwner& owner,
                                                                       OrchestrationSessionPurpose purpose) {
  if (!database_) return fail(std::string("Orchestration store is unavailable"));
  QZ_TRY(const auto reserved, register_managed_session(*this, *database_, session_id, owner, purpose));
  const EntryHandle& entry = reserved.first;
  // The look-up ignores the id it is given and returns the entry just reserved, so the claim is
  // made on exactly that entry and does not go back to the map.
  const agents::SpawnReservationLookup lookup =
      [entry](std::string_view) -> Result<std::shared_ptr<agents::OrchestrationSpawnReservation>, std::string> {
    return std::shared_ptr<agents::OrchestrationSpawnReservation>(entry);
  };
  auto claim = agents::claim_orchestration_spawn_reservation(lookup, session_id, owner);
  if (!claim.has_value()) {
    // A refused start leaves no reservation behind that it made itself.
    const bool made_here = !reserved.second;
    if (made_here) {
      if (auto settled = settle_spawn_reservation(session_id); !settled.has_value()) {
        return fail(claim.error() + "; additionally failed to settle the managed spawn reservation: " +
                    settled.error());
      }
    }
    return fail(std::move(claim).error());
  }
  // The start that asked settles a rolled-back spawn itself
  // (settle_spawn_reservation), so the claim is not left to tear it down.
  if (*claim) (*claim)->disarm();
  return {};
}

// Changes nothing and treats an absent session as settleable. settle_spawn_reservation does not
// repeat the purpose and published tests, so they have to be made here beforehand.
Result<void, std::string> ManagedSessionRegistry::check_spawn_settleable(std::string_view session_id) {
  QZ_TRY(const EntryHandle entry, find(session_id));
  if (!entry) return {};
  if (entry->purpose == OrchestrationSessionPurpose::kPrivateReview) {
    return fail(fmt::format("Session {} private review capability requires backend review cleanup", session_id));
  }
  if (entry->published.load()) {
    return fail(fmt::format("Session {} is already a published orchestration spawn", session_id));
  }
  return {};
}

Result<void, std::string> ManagedSessionRegistry::settle_spawn_reservation(std::string_view session_id) {
  QZ_TRY(const std::string id, agents::parse_orchestration_session_id(session_id));
  QZ_TRY(const EntryHandle entry, find(id));
  if (!entry) return {};
  // Requested first, so a concurrent publish_managed_spawn that has not yet read the flag is
  // refused while the marker is being settled.
  entry->request_teardown();
  if (database_) {
    // A marker something still names (the attempt's binding) is settled for
    // good rather than removed: its id is never reserved again.
    QZ_TRY(const bool released, release_rolled_back_spawn_reservation(*database_, id, entry->owner, entry->purpose));
    if (!released) {
      if (auto settled = settle_managed_session(*database_, id); !settled.has_value()) {
        return fail(settled.error().display());
      }
    }
  }
  // Reached only after the durable side succeeded. On a store error the entry remains in the map,
  // so the settlement can be tried again.
  retire_exact_session_entry(id, entry);
  return {};
}

Result<void, std::string> ManagedSessionRegistry::publish_managed_spawn(std::string_view session_id) {
  QZ_TRY(const EntryHandle entry, find(session_id));
  // A session without an entry is not managed by the orchestrator, so there is nothing to publish
  // and the start may go on.
  if (!entry) return {};
  if (entry->retired.load() || entry->teardown_requested.load()) {
    return fail(std::string("Orchestration run was cancelled before the session could be published"));
  }
  // Claimed is set before published, so a thread that has seen published set also finds claimed
  // set.
  entry->claimed.store(true);
  entry->published.store(true);
  return {};
}

// The lifecycle registry is kept as a plain pointer and must outlive this registry, while the
// database is shared. With a null database, a durable release installed earlier stays in place;
// otherwise it is replaced.
void ManagedSessionRegistry::attach(RunLifecycleRegistry& lifecycle, std::shared_ptr<storage::Database> database) {
  lifecycle_ = &lifecycle;
  database_ = std::move(database);
  if (!database_) return;
  // Captures its own share of the database rather than this registry, so the callback does not
  // depend on the registry's members.
  durable_release_ = [database = database_](const std::string& id, const OrchestrationAgentSessionOwner& owner,
                                            OrchestrationSessionPurpose purpose) {
    return release_durable_session_reservation(*database, id, owner, purpose);
  };
}

boost::asio::awaitable<agents::ManagedToolVerdict> ManagedSessionRegistry::check_managed_tool(
    agents::AppState&, std::string session_id, std::string tool_name, std::optional<json::Value> tool_input) {
  if (lifecycle_ == nullptr) co_return agents::ManagedToolVerdict{};
  // Lives in the coroutine's frame, so the references it holds remain usable across the wait. The
  // database handle is passed along with it.
  ToolCheckContext context{*this, *lifecycle_, database_};
  co_return co_await check_managed_session_tool(context, std::move(session_id), std::move(tool_name),
                                                std::move(tool_input));
}

void ManagedSessionRegistry::poison_for_tests() {
  try {
    auto map = map_.lock_ignoring_poison();
    // Thrown while the guard is still held, so that unwinding through it poisons the lock; the
    // catch then swallows the exception.
    throw std::runtime_error("poisoned on purpose");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace qz::orchestration::managed
