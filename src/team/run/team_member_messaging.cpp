/*
 * Delivers a user's message to one team member and interrupts a worker whose turn has gone quiet.
 * Both paths check the run and the member under the runs lock, copy out what they need and let
 * that lock go before waiting on an agent. A message then passes the member's prompt lock, the
 * run's admission lock, turn admission and delivery, in that order, and a failed delivery rolls
 * the admitted turn back. An interrupt races the agent's answer against a timer and, on success,
 * is recorded through advance_team_run.
 */
#include "team/run/team_member_messaging.hpp"

#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <limits>

#include "agents/session_tables/live_agents.hpp"
#include "core/ids/ids.hpp"
#include "core/time/clock.hpp"
#include "storage/records/team_members.hpp"
#include "team/admission/team_turn_admission.hpp"
#include "team/members/team_coordination_messages.hpp"
#include "team/members/team_message_counter.hpp"
#include "team/members/team_prompt_delivery.hpp"
#include "team/state/team_registry.hpp"
#include "team/store/team_database_job.hpp"

namespace qz::team {

namespace {

// Subtracts without signed overflow, which is undefined behaviour in C++. When the true result
// does not fit, the sign of b tells which end was passed: INT64_MAX minus -1 gives INT64_MAX, and
// INT64_MIN minus 1 gives INT64_MIN.
std::int64_t saturating_difference(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

}  // namespace

// The first member with the session id decides; an unknown id gives false. The limit is inclusive:
// with now_ms at 1,000,000, activity at 400,000 is 600,000 ms old and due, while activity at
// 400,001 is not.
bool is_worker_watchdog_due(const TeamCoordinator& coordinator, std::string_view session_id, std::int64_t now_ms) {
  for (const TeamMember& member : coordinator.members) {
    if (member.session_id != session_id) continue;
    return member.role == TeamRole::kWorker && member.status == TeamMemberStatus::kWorking &&
           saturating_difference(now_ms, member.last_item_activity_ms) >= kTeamWatchdogSilenceMs;
  }
  return false;
}

boost::asio::awaitable<Result<void, std::string>> send_team_member_message(shell::ApplicationHandle app,
                                                                           TeamSessionTables tables,
                                                                           TeamRegistry& registry, std::string run_id,
                                                                           std::string session_id, std::string text,
                                                                           TeamSupervisionLimits limits) {
  std::uint64_t sequence = 0;
  {
    auto runs = co_await registry.runs.lock();
    auto found = runs->find(run_id);
    if (found == runs->end()) co_return fail(std::string("unknown team run"));
    TeamCoordinator& coordinator = found->second.coordinator;
    if (find_team_member(coordinator, session_id) == nullptr) {
      co_return fail(fmt::format("{} is not a member of {}", session_id, run_id));
    }
    // The number is taken under the runs lock, so two messages to the same run cannot share one. A
    // failure further down leaves a gap in the numbering, not a number to reuse.
    sequence = ++coordinator.message_sequence;
  }
  std::string delivered_text = format_team_header(sequence, "user", "question") + "\n" + text;

  auto prompt_lock = co_await registry.prompt_locks.lock_for(session_id, limits.prompt_lock);
  if (!prompt_lock) co_return fail(fmt::format("Timed out waiting for Team prompt lock for {}", session_id));
  // Held to the end of the function, so admission, delivery and a possible rollback are one step
  // to other holders of this run's admission lock.
  auto operation = co_await registry.admission_locks.lock(run_id);
  auto admitted = co_await admit_team_member_turn(registry, tables.database(), session_id, "user");
  QZ_CO_TRY(TeamTurnAdmission binding, check_team_admission_binding(std::move(admitted), run_id));
  co_await store_team_message_counter(tables.database(), run_id, sequence);
  auto delivered =
      co_await deliver_team_prompt(tables.live_agents, session_id, std::move(delivered_text), limits.delivery);
  if (!delivered) {
    // If the rollback itself fails, its error is returned in place of the delivery error.
    QZ_CO_TRY_VOID(co_await roll_back_team_turn(registry, tables.database(), binding, session_id));
    co_return fail(std::move(delivered.error()));
  }
  auto insert = [run_id, session_id](storage::Database& db) {
    return storage::insert_team_event(
        db, {"te-" + ids::new_uuid_v4(), run_id, time::unix_millis(), "user_message", session_id, "{}"});
  };
  (void)co_await on_team_database(tables.database(), std::move(insert));
  emit_team_event(app, run_id, time::unix_millis(), "user_message", session_id, "{}");
  co_return Result<void, std::string>{};
}

boost::asio::awaitable<Result<void, std::string>> interrupt_team_member(shell::ApplicationHandle app,
                                                                        TeamSessionTables tables,
                                                                        TeamRegistry& registry, std::string run_id,
                                                                        std::string session_id,
                                                                        std::chrono::steady_clock::duration limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  // One clock reading serves both the due check and silent_ms, so the silence recorded later is at
  // least kTeamWatchdogSilenceMs.
  const std::int64_t now = time::unix_millis();
  std::string name;
  std::int64_t silent_ms = 0;
  {
    auto runs = co_await registry.runs.lock();
    auto found = runs->find(run_id);
    if (found == runs->end()) co_return fail(std::string("unknown team run"));
    TeamCoordinator& coordinator = found->second.coordinator;
    const TeamMember* member = find_team_member(coordinator, session_id);
    if (member == nullptr) co_return fail(std::string("unknown team member"));
    if (member->role == TeamRole::kLead) {
      co_return fail(std::string("only Team workers can be interrupted from the watchdog"));
    }
    if (!is_worker_watchdog_due(coordinator, session_id, now)) {
      co_return fail(fmt::format("{} has not reached the 10 minute item-activity watchdog", member->name));
    }
    // Copied out because member points into the run table and must not be used once the lock is
    // released.
    name = member->name;
    silent_ms = saturating_difference(now, member->last_item_activity_ms);
  }
  std::optional<agents::DetachedAgentTask<>> interrupt;
  {
    auto agents = co_await tables.live_agents.lock();
    auto found = agents->find(session_id);
    // Obtained under the lock but awaited after it, so a slow agent does not keep others out of
    // the agent table.
    if (found != agents->end() && found->second != nullptr) interrupt = found->second->interrupt_detached();
  }
  if (!interrupt) co_return fail(fmt::format("{} has no interruptible active turn", name));
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  auto expired = timer.async_wait(boost::asio::use_awaitable);
  // The operator finishes with the first side to succeed and cancels the other. The index in
  // outcome follows operand order: 0 for the agent's answer, 1 for the timer.
  auto first_of = std::move(*interrupt) || std::move(expired);
  auto outcome = co_await std::move(first_of);
  if (outcome.index() == 1) co_return fail(fmt::format("interrupt timed out for {}", name));
  if (auto& answer = std::get<0>(outcome); !answer) {
    co_return fail(fmt::format("interrupt failed for {}: {}", name, answer.error().display()));
  }
  TeamChangeBatch batch;
  // Doubled braces are fmt escapes, so 600000 ms of silence is stored as {"silentMs":600000}.
  batch.add_event("watchdog_interrupt", session_id, fmt::format("{{\"silentMs\":{}}}", silent_ms));
  batch.changed = true;
  co_await advance_team_run(app, tables, registry, run_id, std::move(batch));
  co_return Result<void, std::string>{};
}

}  // namespace qz::team
