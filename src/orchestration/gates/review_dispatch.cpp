/*
 * Runs one private review from the branch check to the judged result. Dispatch::run freezes the
 * source in a snapshot, starts the reviewer on it, publishes the process in the live agents table,
 * restricts it, sends the prompt and collects the answer. The prompt is the dividing line: before
 * it goes out a failure is a plain refusal, and once it may have reached the provider a failure is
 * worded as unattested usage. Database, snapshot and branch work goes through the blocking pool,
 * while process state is reached under the live agents lock. The reservation's cancel flag is
 * raced against the startup and polled during the turn.
 */
#include "orchestration/gates/review_dispatch.hpp"

#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <limits>

#include "agents/approval/approval_broker.hpp"
#include "agents/events/review_event_registry.hpp"
#include "agents/session_tables/live_agents.hpp"
#include "agents/session_tables/session_modes.hpp"
#include "core/ids/ids.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "git/review/review_snapshot.hpp"
#include "orchestration/gates/review_answer.hpp"
#include "orchestration/gates/review_event_collection.hpp"
#include "orchestration/gates/review_prompt.hpp"
#include "orchestration/lifecycle/run_lifecycle_registry.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/store/review_executions.hpp"
#include "orchestration/terminal/provider_terminal_usage.hpp"
#include "sessions/abort_safe_teardown.hpp"
#include "sessions/session_core.hpp"
#include "storage/database.hpp"

namespace qz::orchestration {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using ReviewReply = Result<OrchestrationReviewGateResult, std::string>;

// Bounds how late a cancellation is noticed during startup, to about 5 ms.
constexpr std::chrono::milliseconds kCancellationPoll{5};

// A blocking step on the pool; the task's own failure as text.
template <class Job>
auto dispatch_on_pool(Job job) -> boost::asio::awaitable<Result<std::invoke_result_t<Job&>, std::string>> {
  // Only a failure of the pool task becomes an error here. A job that itself returns a Result
  // comes back nested, so callers must check both layers.
  auto joined = co_await rt::run_blocking(std::move(job));
  if (!joined.has_value()) co_return fail(joined.error().display());
  co_return std::move(*joined);
}

// Completes once the review's reservation is cancelled.
boost::asio::awaitable<void> wait_for_spawn_cancellation(
    std::shared_ptr<agents::OrchestrationSpawnReservation> record) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  while (!record->revoked_or_cancelled()) {
    timer.expires_after(kCancellationPoll);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

// Gives three outcomes: an empty optional when the reservation was cancelled first, otherwise the
// work's own success or its own error.
template <class T>
boost::asio::awaitable<std::optional<Result<T, agents::AgentError>>> unless_cancelled(
    boost::asio::awaitable<Result<T, agents::AgentError>> work,
    std::shared_ptr<agents::OrchestrationSpawnReservation> record) {
  // An awaitable does not start until it is awaited, so returning here means the work never begins
  // for a review that is already cancelled.
  if (record->revoked_or_cancelled()) co_return std::nullopt;
  auto cancelled = wait_for_spawn_cancellation(std::move(record));
  // The operator cancels the side that loses and waits for it to finish. Index 0 is the work and
  // index 1 the cancellation.
  auto raced = co_await (std::move(work) || std::move(cancelled));
  if (raced.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(raced));
}

std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // A negative count would become a huge number in the unsigned cast, so it is reported as 0.
  return elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count());
}

// Holds the steps of one dispatch over a request it only borrows; the request must outlive the
// awaited run, which also changes it by setting published and dropping the lifecycle guard.
class Dispatch {
 public:
  explicit Dispatch(PrivateReviewDispatch& request) : r_(request) {}

  boost::asio::awaitable<ReviewReply> run();

 private:
  // A refusal before the request reached the reviewer: the durable intent
  // is undone, or the text says it could not be.
  boost::asio::awaitable<std::string> refuse_before_enqueue(const std::string& refusal);
  boost::asio::awaitable<Result<void, std::string>> send(const std::string& prompt);
  boost::asio::awaitable<Result<void, std::string>> check_branches();

  PrivateReviewDispatch& r_;
};

boost::asio::awaitable<Result<void, std::string>> Dispatch::check_branches() {
  // The job borrows target and input from the request instead of copying them, so both must stay
  // alive and unchanged until the pool has finished with it.
  auto check = [&target = r_.target, &input = r_.input] { return verify_review_branches(target, input); };
  auto checked = co_await dispatch_on_pool(std::move(check));
  if (!checked.has_value()) co_return fail("Review target check task failed: " + checked.error());
  co_return std::move(*checked);
}

// Gives back the text to report, not a Result. The refusal passes unchanged when the intent was
// cleared. Otherwise the stored intent still says that a prompt may have gone out, so the text
// becomes an unattested usage error naming both causes.
boost::asio::awaitable<std::string> Dispatch::refuse_before_enqueue(const std::string& refusal) {
  std::shared_ptr<storage::Database> database = r_.core.database();
  auto clear = [database, id = r_.execution_id, session = r_.session_id] {
    return release_review_dispatch_intent(*database, id, session);
  };
  auto cleared = co_await dispatch_on_pool(std::move(clear));
  std::optional<std::string> failure;
  if (!cleared.has_value()) {
    failure = cleared.error();
  } else if (!cleared->has_value()) {
    failure = cleared->error().display();
  }
  if (!failure) co_return refusal;
  co_return unattested_review_error(
      fmt::format("{}; the pre-enqueue dispatch intent could not be cleared durably: {}", refusal, *failure));
}

boost::asio::awaitable<ReviewReply> Dispatch::run() {
  std::shared_ptr<storage::Database> database = r_.core.database();
  // Taken before the claim is disarmed; the shared pointer keeps the cancel flag readable through
  // the whole turn.
  const auto record = r_.ownership.claim.reservation();
  // 1, 2: the target, then the immutable snapshot.
  QZ_CO_TRY_VOID(co_await check_branches());
  auto create = [project = r_.target.project_path, snapshot = r_.snapshot_path, source = r_.input.source_sha] {
    return git::create_review_snapshot(project, snapshot, source);
  };
  auto created = co_await dispatch_on_pool(std::move(create));
  // The outer layer is the pool task and the inner one the snapshot itself; only the task failure
  // gets a prefix.
  if (!created.has_value()) co_return fail("Review snapshot task failed: " + created.error());
  if (!created->has_value()) co_return fail(std::move(*created).error());

  // 3, 4: the agent kind's adapter and its executable.
  const agents::AgentId agent = r_.target.agent;
  // Must come before the launcher is used, because the default launcher dereferences the adapter
  // without a check.
  if (agents::adapter_for(agent) == nullptr) {
    co_return fail(fmt::format("{} adapter is not registered", agents::agent_id_code(agent)));
  }
  auto locate = r_.launcher.locate(agent);
  auto located = co_await unless_cancelled(std::move(locate), record);
  if (!located) co_return fail(std::string("Orchestration run was cancelled while the reviewer was starting"));
  if (!located->has_value()) co_return fail(located->error().display());

  // 5, 6: the approval port, then the spawn.
  std::optional<std::uint16_t> port;
  // Stays empty when there is no broker, and the reviewer is then started without a port.
  if (r_.core.approval_broker()) port = r_.core.approval_broker()->approval_port();
  agents::AgentSpawnConfig config;
  config.session_id = r_.session_id;
  // Both directories are the snapshot, so the reviewer starts in the frozen source and not in the
  // project checkout, which may move on during the review.
  config.workspace_path = r_.snapshot_path;
  config.working_dir = r_.snapshot_path;
  config.cli_session_name = "Orchestration review";
  config.model = r_.target.model;
  config.system_prompt = std::string(kReviewerInstructions);
  config.effort = r_.target.effort;
  auto start = r_.launcher.start(agent, r_.app, **located, port, std::move(config));
  auto spawned = co_await unless_cancelled(std::move(start), record);
  if (!spawned) co_return fail(std::string("Orchestration run was cancelled while the reviewer was spawning"));
  if (!spawned->has_value()) co_return fail(spawned->error().display());
  agents::AgentHandle reviewer = std::move(**spawned);

  // 7: publication.
  bool collided = false;
  {
    // The lookup and the insert share one lock, so no other holder of it can take the id in
    // between. The block ends before the teardown below, which therefore does not wait with the
    // table locked.
    auto agents_table = co_await r_.core.live_agents().lock();
    if (agents_table->contains(r_.session_id)) {
      collided = true;
    } else {
      agents_table->emplace(r_.session_id, std::move(reviewer));
    }
  }
  if (collided) {
    // The insert was not reached on this path, so the handle is still owned here and has to be
    // torn down before returning.
    auto torn_down = co_await sessions::spawn_agent_teardown_task(r_.session_id, std::move(reviewer));
    if (!torn_down.has_value()) {
      co_return fail("Private review process id collided; additionally failed to join unpublished reviewer teardown: " +
                     torn_down.error());
    }
    co_return fail(std::string("Private review process id collided"));
  }
  // The cancel flag is read after published is set, so a cancellation that came before publication
  // is still caught. The request is updated before the early return, so a review cancelled at this
  // point already counts as published.
  record->published.store(true);
  r_.ownership.claim.disarm();
  const bool cancelled_at_publication = record->revoked_or_cancelled();
  r_.published = true;
  r_.lifecycle_guard.reset();
  if (cancelled_at_publication) {
    co_return fail(std::string("Orchestration run was cancelled before the reviewer was published"));
  }

  // 8: the Codex restriction (a Codex route is refused before any of this).
  if (agent == agents::AgentId::kCodex) {
    // The handle was moved into the table at publication, so it has to be looked up again. The
    // lock is held over both calls, which keeps the entry in place for them.
    auto agents_table = co_await r_.core.live_agents().lock();
    auto found = agents_table->find(r_.session_id);
    if (found == agents_table->end() || found->second == nullptr) {
      co_return fail(std::string("Private review process is unavailable"));
    }
    // Read-only sandbox, approval never, no network.
    settings::CodexSessionPolicy policy{settings::CodexSandboxMode::kReadOnly, settings::CodexApprovalPolicy::kNever,
                                        false};
    auto applied = co_await found->second->set_codex_policy(std::move(policy));
    if (!applied.has_value()) co_return fail("Cannot apply read-only Codex policy: " + applied.error().display());
    auto planned = co_await found->second->set_codex_plan_mode(true);
    if (!planned.has_value()) co_return fail("Cannot enable Codex review plan mode: " + planned.error().display());
  }
  // 9: plan mode for every kind.
  r_.core.session_modes().lock()->insert_or_assign(r_.session_id, agents::PermissionMode::kPlan);

  // 10, 11: the target again, then the request.
  QZ_CO_TRY_VOID(co_await check_branches());
  // Fresh for each dispatch. It goes into the prompt and is later the token parse_review_verdict
  // demands, so verdict lines copied from another review do not match.
  const std::string nonce = ids::new_uuid_v4();
  auto build = [database, &input = r_.input, &merge_base = r_.merge_base, &nonce] {
    return build_frozen_review_prompt(*database, input, merge_base, nonce);
  };
  auto built = co_await dispatch_on_pool(std::move(build));
  if (!built.has_value()) co_return fail("Review request task failed: " + built.error());
  if (!built->has_value()) co_return fail(std::move(*built).error());
  const std::string prompt = std::move(**built);
  // Serves only as the fallback for a terminal record without a duration, and leaves out the time
  // spent on starting the reviewer.
  const auto dispatch_clock = std::chrono::steady_clock::now();

  // 12 to 15 under the run's fence, shared.
  {
    // The shared hold ends with this block, after the prompt is delivered, so the fence is not
    // kept for the length of the reviewer's turn.
    QZ_CO_TRY(auto fence, r_.lifecycle.effect_fence(r_.input.run_id));
    auto hold = co_await fence->hold_shared();
    QZ_CO_TRY_VOID(co_await send(prompt));
  }

  // 16: the reviewer's turn.
  ReviewOutputCapture capture;
  auto& capability = r_.ownership.capability;
  ReviewEventSource source{
      .events = capability.events(),
      .cancelled = [record] { return record->revoked_or_cancelled(); },
      .closed =
          [&capability] {
            // Closed means the entry is gone or now bears another token, that is, the session was
            // registered anew. A failed lookup proves neither and does not count as closed.
            auto entry = capability.registry()->find(capability.session_id());
            return entry.has_value() && (!*entry || (*entry)->token != capability.token());
          },
  };
  // The prompt is out from here on, so each early return below uses the unattested wording.
  auto collected = co_await collect_private_review_events(source, capture, r_.input.timeout_ms);
  if (!collected.has_value()) co_return fail(unattested_review_error(collected.error()));
  if (std::holds_alternative<ReviewTimedOut>(*collected)) {
    co_return fail(unattested_review_error("review agent turn timed out before completion"));
  }
  const ReviewTerminal terminal = std::get<ReviewTerminal>(std::move(*collected));

  // 17: the provider's cost report.
  auto usage = [database, run = r_.input.run_id, agent, cost = terminal.cost_usd] {
    return check_provider_terminal_usage(*database, run, agent, cost);
  };
  auto usage_checked = co_await dispatch_on_pool(std::move(usage));
  if (!usage_checked.has_value()) co_return fail(unattested_review_error(usage_checked.error()));
  if (!usage_checked->has_value()) co_return fail(unattested_review_error(usage_checked->error()));

  // 18 to 20: the target a third time (kept for `error`), the verdict.
  auto final_check = co_await check_branches();
  const ReviewVerdict verdict = parse_review_verdict(finish_review_output(capture), nonce);
  std::string error;
  auto add = [&error](const std::optional<std::string>& text) {
    // Joins the texts that are present in order of verdict, terminal status and branch check, with
    // "; " between them. A rejected review whose branch also moved shows both reasons.
    if (!text) return;
    if (!error.empty()) error += "; ";
    error += *text;
  };
  add(verdict.error);
  add(terminal.status_failure);
  if (!final_check.has_value()) add(final_check.error());
  OrchestrationReviewGateResult result;
  result.execution_id = r_.execution_id;
  // Carries the verdict alone. A bad terminal status or a moved branch shows up only in error, so
  // the two fields can differ.
  result.success = verdict.success;
  result.output = verdict.output;
  if (!error.empty()) result.error = std::move(error);
  // Zero stands for a duration the reviewer did not report, and the measured time takes its place.
  result.duration_ms = terminal.duration_ms != 0 ? terminal.duration_ms : elapsed_ms_since(dispatch_clock);
  result.cost_usd = terminal.cost_usd;
  result.input_tokens = terminal.input_tokens;
  result.output_tokens = terminal.output_tokens;
  co_return result;
}

// Delivers the prompt once, with a durable intent written first. Failures fall into two groups
// after that: those where nothing was sent, which go through refuse_before_enqueue and take the
// intent back, and those where the provider may have the prompt, which leave the intent in place
// and are reported as unattested.
boost::asio::awaitable<Result<void, std::string>> Dispatch::send(const std::string& prompt) {
  std::shared_ptr<storage::Database> database = r_.core.database();
  const std::string& run_id = r_.input.run_id;
  // 13: the durable intent, with the run's backend deadline.
  auto mark = [database, id = r_.execution_id, session = r_.session_id, &clock = r_.clock] {
    return mark_review_execution_dispatched(*database, id, session, clock);
  };
  // The intent is stored before anything is sent. If the process died between the two steps in the
  // other order, no record would show that a prompt may have gone out.
  auto marked = co_await dispatch_on_pool(std::move(mark));
  if (!marked.has_value()) co_return fail("Cannot persist private review dispatch: " + marked.error());
  if (!marked->has_value()) co_return fail("Cannot persist private review dispatch: " + marked->error().display());
  // A Unix time in milliseconds, or empty when the run has no deadline.
  const std::optional<std::int64_t> deadline = **marked;
  const std::string denied =
      fmt::format("V2 private review dispatch denied because run {} reached its backend duration deadline", run_id);

  // 14: identity, generation and the prepared delivery under the table's
  // lock; nothing waits while it is held.
  std::string generation;
  std::optional<agents::DetachedAgentTask<>> delivery;
  // Filled in under the lock and acted on after it, because clearing the intent waits for the
  // database.
  std::optional<std::string> refusal;
  std::int64_t now = 0;
  {
    auto agents_table = co_await r_.core.live_agents().lock();
    auto found = agents_table->find(r_.session_id);
    if (found == agents_table->end() || found->second == nullptr) {
      refusal = "Private review process disappeared before dispatch";
    } else if (!found->second->is_running() || found->second->agent_id() != r_.target.agent) {
      refusal = "Private review process identity changed before dispatch";
    } else {
      now = time::unix_millis(r_.clock);
      // Reaching the deadline exactly counts as late: with deadline 1000 and now 1000 the send is
      // refused. The time left in the bound below is therefore at least 1 ms.
      if (deadline && *deadline <= now) {
        refusal = denied;
      } else {
        // Read under the same lock as the send is prepared, so it names the very process that gets
        // the prompt; it is compared again after the delivery.
        generation = found->second->process_generation();
        auto begun = found->second->begin_send_prompt(prompt, deadline);
        if (!begun) {
          refusal = "Private review process cannot deliver without its live session table lock";
        } else if (!begun->has_value()) {
          // The deadline error is taken as proof that nothing was sent, so it becomes a refusal.
          // Any other writer error leaves open how much the provider received, so the intent must
          // stay.
          if (begun->error().is<agents::agent_error::OrchestrationEffectDeadlineExceeded>()) {
            refusal = denied;
          } else {
            co_return fail(unattested_review_error(
                "private review dispatch returned an ambiguous provider-writer error: " + begun->error().display()));
          }
        } else {
          delivery.emplace(std::move(**begun));
        }
      }
    }
  }
  // By now the table lock is released, and delivery holds a value whenever no refusal was set.
  if (refusal) co_return fail(co_await refuse_before_enqueue(*refusal));

  // 15: the delivery under the reviewer's turn gate, bounded by the run's
  // deadline, or by the gate's limit without one.
  std::optional<sync::AsyncMutex::Guard> turn;
  // Without a registered entry or a gate, the delivery simply goes ahead ungated.
  if (auto entry = r_.core.review_events()->find(r_.session_id); entry.has_value() && *entry && (*entry)->turn_gate) {
    turn.emplace(co_await (*entry)->turn_gate->lock());
  }
  // With deadline 10000 and now 7500 the delivery gets 2500 ms. Without a deadline the gate's
  // timeout is capped at 9223372036854 ms, the largest whole number of milliseconds that still
  // fits a signed 64-bit count of nanoseconds, so the timer's conversion cannot overflow.
  std::chrono::milliseconds bound =
      deadline ? std::chrono::milliseconds(*deadline - now)
               : std::chrono::milliseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(
                     r_.input.timeout_ms, std::numeric_limits<std::int64_t>::max() / 1'000'000)));
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, bound);
  auto expired = timer.async_wait(boost::asio::use_awaitable);
  // Whichever side finishes first cancels the other; index 1 means the time ran out.
  auto raced = co_await (std::move(*delivery) || std::move(expired));
  // Given back before the outcome is judged, so the gate is not held while a refusal waits for the
  // database.
  turn.reset();
  if (raced.index() == 1) {
    // A delivery cut off by the timer may already have reached the provider, so neither case
    // clears the intent; they differ only in the limit they name.
    if (deadline) {
      co_return fail(
          unattested_review_error(fmt::format("private review dispatch outcome was unknown when run {} "
                                              "reached its backend duration deadline",
                                              run_id)));
    }
    co_return fail(unattested_review_error("review agent turn timed out before completion"));
  }
  if (auto& sent = std::get<0>(raced); !sent.has_value()) {
    // As with the prepared send above, the deadline error means that the prompt was not enqueued,
    // and the intent can be taken back.
    if (sent.error().is<agents::agent_error::OrchestrationEffectDeadlineExceeded>()) {
      co_return fail(co_await refuse_before_enqueue(denied));
    }
    co_return fail(unattested_review_error("private review dispatch returned an ambiguous provider-writer error: " +
                                           sent.error().display()));
  }
  // The reviewer the request went to must still be the one it was read from.
  {
    // The table was unlocked during the delivery, so the process may have been removed or replaced
    // under the same session id. Its answer could then not be tied to this prompt, which is why a
    // changed generation fails the dispatch.
    auto agents_table = co_await r_.core.live_agents().lock();
    auto found = agents_table->find(r_.session_id);
    if (found == agents_table->end() || found->second == nullptr || found->second->process_generation() != generation) {
      co_return fail(unattested_review_error("Private review process identity changed during dispatch"));
    }
  }
  co_return Result<void, std::string>{};
}

}  // namespace

// Forwards both steps to the agent kind's adapter. The agent must have a registered adapter, which
// Dispatch::run checks before it calls either one. The arguments are taken by value, so they live
// in the coroutine's own frame while it is suspended.
ReviewerLauncher default_reviewer_launcher() {
  return {
      .locate = [](agents::AgentId agent) -> boost::asio::awaitable<Result<std::string, agents::AgentError>> {
        co_return co_await agents::adapter_for(agent)->locate_cli();
      },
      .start = [](agents::AgentId agent, shell::ApplicationHandle app, std::string cli,
                  std::optional<std::uint16_t> port, agents::AgentSpawnConfig config)
          -> boost::asio::awaitable<Result<agents::AgentHandle, agents::AgentError>> {
        co_return co_await agents::adapter_for(agent)->start_session(std::move(app), std::move(cli), port,
                                                                     std::move(config));
      },
  };
}

std::string unattested_review_error(std::string_view text) { return review_usage_attestation_error(text); }

// Takes the request by value, so it lives in this coroutine's frame for as long as the dispatch
// refers to it.
boost::asio::awaitable<Result<OrchestrationReviewGateResult, std::string>> dispatch_private_review(
    PrivateReviewDispatch request) {
  Dispatch dispatch(request);
  // When the run returns before publication the guard is still held and is dropped below; after
  // publication it is already gone and the second reset does nothing.
  auto outcome = co_await dispatch.run();
  // Unpublished: the guard goes with the dispatch.
  request.lifecycle_guard.reset();
  co_return outcome;
}

}  // namespace qz::orchestration
