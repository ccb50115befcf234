/*
 * Takes a wave whose tasks await verification and decides whether its lead is asked for a verdict
 * or the stored record answers instead. The coroutine locks the run, its repository and its
 * members' prompts in that order, captures the workspace twice, and hashes the result into the key
 * under which the database grants or denies a job. The answer is applied to the live run under the
 * registry lock and yields the caller's batch. Because the run can disappear between awaits, it is
 * looked up afresh before each use.
 */
#include "team/supervision/team_wave_verification.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <variant>

#include "core/json/codec.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/time/clock.hpp"
#include "platform/crypto/sha256_hex.hpp"
#include "storage/records/team_runs.hpp"
#include "team/members/team_protocol_blocks.hpp"
#include "team/state/team_messages.hpp"
#include "team/state/team_registry.hpp"
#include "team/state/team_run_config.hpp"
#include "team/store/team_database_job.hpp"
#include "team/store/team_metrics.hpp"
#include "team/store/team_verification.hpp"
#include "team/supervision/team_verdict.hpp"
#include "team/waves/team_wave_steps.hpp"

namespace qz::team {

namespace {

// The lowest byte goes first: a length of 300 (0x12c) is written as 2c 01 and six zero bytes.
// Without the prefix, "ab" then "c" would hash the same as "a" then "bc".
void append_framed(std::string& bytes, std::string_view text) {
  std::uint64_t length = text.size();
  for (int i = 0; i < 8; ++i) {
    bytes.push_back(static_cast<char>(length & 0xff));
    length >>= 8;
  }
  bytes.append(text);
}

// Needs at least one task awaiting verification and the wave's others done. A wave without tasks,
// or with nothing but done ones, is not ready.
bool wave_ready(const std::vector<TeamTask>& tasks, std::uint64_t wave) {
  bool awaiting = false;
  for (const TeamTask& task : tasks) {
    if (task.wave_index != wave) continue;
    if (task.status == TeamTaskStatus::kAwaitingVerification) {
      awaiting = true;
    } else if (task.status != TeamTaskStatus::kDone) {
      return false;
    }
  }
  return awaiting;
}

// Both start as failures with an empty message, and `second` stays that way when the first capture
// fails, so `first` has to be examined before it.
struct Evidence {
  Result<git::TeamVerifierWorkspaceSnapshot, std::string> first = fail(std::string());
  Result<git::TeamVerifierWorkspaceSnapshot, std::string> second = fail(std::string());
};

// What the run does with the claim's answer: ask its lead, pause on a
// verification already in flight, take a passed verdict from the store, or
// refuse a failed one.
TeamChangeBatch answer_claim(TeamRunState& run, const team::TeamVerificationClaimAnswer& answer,
                             const std::optional<TeamVerification>& cached, std::uint64_t wave,
                             const std::string& checkpoint, const std::string& fingerprint) {
  if (std::holds_alternative<team::TeamVerificationReserved>(answer)) {
    return request_verification(run, wave, checkpoint, fingerprint, time::unix_millis());
  }
  if (const auto* in_flight = std::get_if<team::TeamVerificationInFlight>(&answer)) {
    // Stored waves count from zero and are shown from one, so 4 appears as wave 5. The largest
    // value is shown as it is, since adding one would overflow the signed integer.
    const std::int64_t shown = in_flight->owner_wave == std::numeric_limits<std::int64_t>::max()
                                   ? in_flight->owner_wave
                                   : in_flight->owner_wave + 1;
    return record_verification_outcome(
        run, wave,
        fmt::format("identical verification is durably {} in Team run {}, wave {}; all member processes are idle, "
                    "so the run was paused instead of duplicating the full suite",
                    in_flight->state, in_flight->owner_run_id, shown));
  }
  // `cached` is filled only for a completed job with status pass, so its absence here means the
  // stored verification did not pass.
  if (cached) return apply_verification_report(run, *cached, true, time::unix_millis());
  return record_verification_outcome(
      run, wave, "an identical diff already has a failing verification; inspect its evidence before retrying");
}

}  // namespace

std::string team_wave_fingerprint(std::string_view project_path, const git::TeamVerifierWorkspaceSnapshot& evidence) {
  std::string bytes;
  bytes.reserve(evidence.diff.size() + 256);
  append_framed(bytes, kTeamVerifierPolicy);
  append_framed(bytes, project_path);
  append_framed(bytes, evidence.head);
  append_framed(bytes, evidence.diff);
  // Sorted and stripped of repeated pairs in a copy, so neither the order in which files were
  // listed nor a duplicate changes the fingerprint.
  auto untracked = evidence.untracked;
  std::sort(untracked.begin(), untracked.end());
  untracked.erase(std::unique(untracked.begin(), untracked.end()), untracked.end());
  for (const auto& [path, blob] : untracked) {
    append_framed(bytes, path);
    append_framed(bytes, blob);
  }
  return "sha256:" + crypto::sha256_hex(bytes);
}

boost::asio::awaitable<Result<TeamChangeBatch, std::string>> verify_team_wave(storage::Database& database,
                                                                              agents::LiveAgents& live_agents,
                                                                              TeamRegistry& registry,
                                                                              std::string run_id, std::uint64_t wave,
                                                                              TeamWaveLimits limits) {
  auto lifecycle = co_await registry.lifecycle_locks.lock(run_id);
  auto read_run = [run_id](storage::Database& db) { return storage::get_team_run(db, run_id); };
  QZ_CO_TRY(auto row, co_await on_team_database(database, std::move(read_run)));
  if (!row) co_return fail(fmt::format("Unknown Team run {}", run_id));
  QZ_CO_TRY(auto resource,
            co_await wait_for_team_resource(registry, database, run_id, repository_resource_key(row->workspace_path),
                                            limits.resource));
  // Read after the wait for the repository, so that the readiness test sees the tasks as they
  // stand now and not as they were before the wait.
  QZ_CO_TRY(TeamRoster roster, co_await live_team_roster(registry, run_id));
  std::vector<TeamMember> members = std::move(roster.members);
  std::vector<TeamTask> tasks = std::move(roster.tasks);
  if (!wave_ready(tasks, wave)) co_return fail(fmt::format("Wave {} is not ready for verification", wave + 1));
  // The locks come before the idle check; the other way round, a member could receive a prompt
  // after it was found idle and write during the captures.
  QZ_CO_TRY(auto prompt_locks, co_await acquire_team_prompt_locks(registry, members, limits.prompt_locks));
  QZ_CO_TRY_VOID(co_await check_team_members_idle(live_agents, members, limits.idle_probe));
  {
    auto runs = co_await registry.runs.lock();
    auto found = runs->find(run_id);
    if (found == runs->end()) co_return fail(fmt::format("Team run {} vanished before verification", run_id));
    // Replies read from here on belong to the verification.
    found->second.coordinator.member_texts.clear();
  }
  const TeamRunConfig config = read_team_run_config(row->config_json);
  if (!config.checkpoint_sha) co_return fail(std::string("Team verifier has no durable base checkpoint"));
  const std::string checkpoint = *config.checkpoint_sha;

  // Owns copies of its inputs because it runs on the blocking pool. If the two captures differ,
  // the attempt ends before any job is claimed, so no reservation is left for a state that was
  // still moving.
  auto collect = [workspace = std::filesystem::path(row->workspace_path), checkpoint] {
    Evidence evidence;
    evidence.first = git::capture_team_verifier_workspace(workspace, checkpoint);
    if (evidence.first) evidence.second = git::capture_team_verifier_workspace(workspace, checkpoint);
    return evidence;
  };
  auto collected = co_await rt::run_blocking(std::move(collect));
  if (!collected) co_return fail("Team verifier fingerprint task failed: " + collected.error().display());
  if (!collected->first) co_return fail(std::move(collected->first.error()));
  if (!collected->second) co_return fail(std::move(collected->second.error()));
  if (*collected->first != *collected->second) {
    co_return fail(
        std::string("Team verifier evidence changed while fingerprinting; wait for writes to stop and retry"));
  }
  const std::string fingerprint = team_wave_fingerprint(row->project_path, *collected->first);
  // The owner wave is signed: 2^63 and above would turn negative in the cast below, so such waves
  // are refused first.
  if (wave > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    co_return fail(std::string(kTeamVerificationWaveOverflow));
  }
  const auto owner_wave = static_cast<std::int64_t>(wave);
  auto claim = [fingerprint, head = collected->first->head, run_id, owner_wave,
                lead = row->lead_session_id](storage::Database& db) {
    return team::claim_team_verification_job(db, fingerprint, kTeamVerifierPolicy, head, run_id, owner_wave, lead,
                                                time::unix_millis());
  };
  QZ_CO_TRY(team::TeamVerificationClaimAnswer answer, co_await on_team_database(database, std::move(claim)));
  // A job in flight for a run that is no longer live would block its
  // fingerprint for ever: it is taken over, if still exactly as seen.
  if (const auto* in_flight = std::get_if<team::TeamVerificationInFlight>(&answer);
      in_flight != nullptr && in_flight->owner_run_id != run_id) {
    // A job in flight for this same run does not get here and ends in the pause. The registry lock
    // covers just the lookup and is released before the database is awaited.
    bool owner_live = false;
    {
      auto runs = co_await registry.runs.lock();
      owner_live = runs->contains(in_flight->owner_run_id);
    }
    if (!owner_live) {
      // Carries the owner, wave and state seen above, so that a job changed meanwhile can be told
      // apart; if it is not taken, the answer stays in flight and the run pauses.
      auto reclaim = [fingerprint, stale = *in_flight, run_id, owner_wave, head = collected->first->head,
                      lead = row->lead_session_id](storage::Database& db) {
        return team::reclaim_team_verification_job(
            db, {.fingerprint = fingerprint,
                 .stale_owner_run_id = stale.owner_run_id,
                 .stale_owner_wave = stale.owner_wave,
                 .stale_state = stale.state,
                 .owner_run_id = run_id,
                 .owner_wave = owner_wave,
                 .verifier_session_id = lead,
                 .head_sha = head,
                 .now_ms = time::unix_millis()});
      };
      QZ_CO_TRY(bool taken, co_await on_team_database(database, std::move(reclaim)));
      // Overwrites the value `in_flight` points into, so that pointer must not be read after this.
      if (taken) answer = team::TeamVerificationReserved{};
    }
  }
  // No new reservation is held on this branch, so an early return on a failed write leaves none
  // behind. The cache_hit metric counts a completed job of either outcome, failed as well as
  // passed.
  if (!std::holds_alternative<team::TeamVerificationReserved>(answer)) {
    const std::string_view metric =
        std::holds_alternative<team::TeamVerificationInFlight>(answer) ? "duplicate_prevented" : "cache_hit";
    auto count = [run_id, metric](storage::Database& db) {
      return team::record_team_verification_metric(db, run_id, metric, time::unix_millis());
    };
    QZ_CO_TRY_VOID(co_await on_team_database(database, std::move(count)));
    QZ_CO_TRY(auto metrics, co_await refresh_team_runtime_metrics(registry, database, run_id));
    (void)metrics;
  }

  std::optional<TeamVerification> cached;
  if (const auto* completed = std::get_if<team::TeamVerificationCompleted>(&answer);
      completed != nullptr && completed->status == "pass") {
    // A stored verdict that does not decode, or does not pass the report check, ends in an error;
    // it does not lead to a fresh verification.
    auto decoded = json::decode_text<TeamVerification>(completed->verdict_json);
    if (!decoded) co_return fail(cached_verification_invalid_message(decoded.error()));
    // The stored verdict proves this workspace state, whichever wave it was
    // run for: it answers the wave asking now.
    decoded->fingerprint = fingerprint;
    decoded->wave = wave;
    auto checked = check_verification_report(std::move(*decoded));
    if (!checked) co_return fail(cached_verification_failed_validation_message(checked.error()));
    cached = std::move(*checked);
  }

  // Worked out after the takeover, so a reclaimed job counts as reserved too.
  const bool reserved = std::holds_alternative<team::TeamVerificationReserved>(answer);
  TeamChangeBatch batch;
  bool live_at_prompt = false;
  {
    // The run may have vanished during the database awaits, so it is looked up again, and the
    // answer is applied while the lock is held.
    auto runs = co_await registry.runs.lock();
    if (auto found = runs->find(run_id); found != runs->end()) {
      live_at_prompt = true;
      batch = answer_claim(found->second, answer, cached, wave, checkpoint, fingerprint);
    }
  }
  // A reservation nobody will be asked to verify is given up at once.
  const bool release_reservation =
      reserved && (!live_at_prompt || std::ranges::none_of(batch.messages, [](const TeamMemberMessage& message) {
                     return message.kind == "verification";
                   }));
  if (release_reservation) {
    auto release = [fingerprint, run_id, owner_wave](storage::Database& db) -> Result<void> {
      // A false answer is not treated as a failure; only a database error is passed on.
      QZ_TRY(bool released, team::release_team_verification_reservation(db, fingerprint, run_id, owner_wave));
      (void)released;
      return Result<void>{};
    };
    QZ_CO_TRY_VOID(co_await on_team_database(database, std::move(release)));
  }
  // Reported only after the release; returning earlier would leave the fingerprint reserved with
  // no lead asked to verify it.
  if (!live_at_prompt) co_return fail(fmt::format("Team run {} vanished before verifier prompt", run_id));
  co_return batch;
}

}  // namespace qz::team
