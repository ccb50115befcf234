/*
 * Works through the executions the store lists as reserved, commands first and then reviews, one
 * at a time. For each it takes the run's fence and the worktree lock, has the process proven
 * absent, and then changes the store. Each close-out answers true for recovered, false for
 * unchanged, or an error text for retained; the entry point counts these in a tally, which is
 * logged at the end. The order of hold, proof and store change matters, because the change relies
 * on the proof still being true.
 */
#include "orchestration/gates/interrupted_executions.hpp"

#include <fmt/format.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <vector>

#include "agents/events/orchestration_session_owner.hpp"
#include "agents/process/ownership_receipt_check.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "git/review/review_snapshot.hpp"
#include "orchestration/lifecycle/run_lifecycle_registry.hpp"
#include "orchestration/records/run_with_steps.hpp"
#include "orchestration/store/command_executions.hpp"
#include "orchestration/store/review_recovery.hpp"
#include "orchestration/store/unattested_usage.hpp"
#include "storage/canonical_path.hpp"
#include "storage/database.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"
#include "worktree/receipts/workspace_receipts.hpp"

namespace qz::orchestration {
namespace {

constexpr std::string_view kCommandInterrupted =
    "command execution was interrupted by an application restart after its exact process was proven absent";
constexpr std::string_view kReviewInterrupted =
    "private review was interrupted by an application restart after its exact provider process was proven absent";
constexpr std::string_view kDispatchedSuffix =
    "; durable provider dispatch exists but complete terminal usage was never attested";
constexpr std::string_view kUnattestedPrefix = "Provider usage attestation unavailable after dispatch:";

// An execution whose close-out answers false is counted in neither group. `errors` also takes
// listing failures, so it can hold more entries than the two retained counts together.
struct CloseOutTally {
  std::size_t commands_recovered = 0;
  std::size_t reviews_recovered = 0;
  std::size_t commands_retained = 0;
  std::size_t reviews_retained = 0;
  std::vector<std::string> errors;
};

// A blocking step on the pool; its failure as text.
template <class Job>
auto blocking(Job job) -> boost::asio::awaitable<Result<std::invoke_result_t<Job&>, std::string>> {
  // Just the failure of the pool task becomes text here. When the job itself returns a `Result`,
  // that comes back nested and the caller has to check the second level.
  auto joined = co_await rt::run_blocking(std::move(job));
  if (!joined.has_value()) co_return fail(joined.error().display());
  co_return std::move(*joined);
}

// Runs a store operation on the pool and flattens both failure levels, the task's and the store's,
// into one text. `Body` must return a `Result`, whose `value_type` becomes the value of the
// answer. The database is captured by reference and has to outlive the awaited job.
template <class Body>
auto on_store(storage::Database& database, Body body) -> boost::asio::awaitable<
    Result<typename std::invoke_result_t<Body&, storage::Database&>::value_type, std::string>> {
  auto job = [&database, body = std::move(body)]() mutable { return body(database); };
  auto joined = co_await rt::run_blocking(std::move(job));
  if (!joined.has_value()) co_return fail(joined.error().display());
  if (!joined->has_value()) co_return fail(joined->error().display());
  co_return std::move(**joined);
}

// What the close-out works on: the main database and the process's worktree
// lifecycle gate.
struct CloseOutContext {
  storage::Database& database;
  std::shared_ptr<sync::AsyncMutex> lifecycle_gate;
};

// The run's fence held exclusively, then the worktree lifecycle lock;
// released in reverse order.
struct ExecutionHold {
  // Declared first so that it is destroyed last, after the exclusive hold that was taken from it.
  std::shared_ptr<EffectFence> fence;
  std::optional<EffectFence::Hold> exclusive;
  std::optional<worktree::WorktreeLifecycleGuard> worktree;
  ~ExecutionHold() {
    worktree.reset();
    exclusive.reset();
  }
};

// Fills `hold` step by step instead of returning it. When the lifecycle lock fails after the fence
// was taken, the fence stays in the caller's `hold` and is released when that goes out of scope.
// The order, fence before lock, is the reverse of the release in `~ExecutionHold`.
boost::asio::awaitable<Result<void, std::string>> hold_for_execution(const std::shared_ptr<sync::AsyncMutex>& gate,
                                                                     RunLifecycleRegistry& lifecycle,
                                                                     const std::string& run_id,
                                                                     const std::string& subject, ExecutionHold& hold) {
  auto fence = lifecycle.effect_fence(run_id);
  if (!fence.has_value()) {
    co_return fail(fmt::format("{} retained because its run fence is unavailable: {}", subject, fence.error()));
  }
  hold.fence = std::move(*fence);
  hold.exclusive.emplace(co_await hold.fence->hold_exclusive());
  auto locked = co_await worktree::acquire_worktree_lifecycle_lock(gate);
  if (!locked.has_value()) {
    co_return fail(
        fmt::format("{} retained because the cross-process lifecycle fence is unavailable: {}", subject, locked.error()));
  }
  hold.worktree.emplace(std::move(*locked));
  co_return Result<void, std::string>{};
}

boost::asio::awaitable<Result<void, std::string>> prove_absent(
    const std::function<Result<void, std::string>(const std::string&)>& prover, const std::string& id,
    const std::string& subject) {
  // Both captures are references into the caller's data, so the job has to be awaited here rather
  // than handed on.
  auto job = [&prover, &id] { return prover(id); };
  auto proven = co_await blocking(std::move(job));
  // The outer level says the proof could not be run, the inner one that it ran and did not pass.
  // Both retain the execution, with different texts.
  if (!proven.has_value()) {
    co_return fail(fmt::format("{} retained because its PID proof task failed: {}", subject, proven.error()));
  }
  if (!proven->has_value()) {
    co_return fail(fmt::format("{} retained without mutation because {}", subject, proven->error()));
  }
  co_return Result<void, std::string>{};
}

// Recovered (true), unchanged (false), or retained with the reason.
boost::asio::awaitable<Result<bool, std::string>> close_out_command(const CloseOutContext& context,
                                                                    RunLifecycleRegistry& lifecycle,
                                                                    const InterruptedExecutionChecks& checks,
                                                                    const ReservedCommandExecution& execution) {
  const std::string subject = "command execution " + execution.execution_id;
  ExecutionHold hold;
  // `hold` lives until this coroutine returns, so the proof and the store update below happen
  // under the same fence and lock. An error from either step returns early and releases both, with
  // the store not yet changed.
  QZ_CO_TRY_VOID(co_await hold_for_execution(context.lifecycle_gate, lifecycle, execution.run_id, subject, hold));
  QZ_CO_TRY_VOID(co_await prove_absent(checks.command_gate_absent, execution.execution_id, subject));
  auto fail_row = [&execution](storage::Database& db) {
    return fail_interrupted_command_execution(db, execution.request_hash, execution.execution_id, kCommandInterrupted);
  };
  auto failed = co_await on_store(context.database, std::move(fail_row));
  if (!failed.has_value()) co_return fail(fmt::format("{} could not be failed exactly: {}", subject, failed.error()));
  // False is passed through as it is: the store call succeeded but reports nothing recovered,
  // which the caller does not treat as an error.
  co_return *failed;
}

// Goes through the same hold and proof as a command, but the proof is keyed by the session id, not
// the execution id. Then the snapshot is removed, a dispatched provider call is recorded against
// the run, and the execution is settled last. Each failure returns before the next step, so a
// review is not settled while an earlier step is outstanding.
boost::asio::awaitable<Result<bool, std::string>> close_out_review(const CloseOutContext& context,
                                                                   RunLifecycleRegistry& lifecycle,
                                                                   const InterruptedExecutionChecks& checks,
                                                                   const ReservedReviewExecution& execution) {
  const std::string subject = "private review " + execution.execution_id;
  ExecutionHold hold;
  QZ_CO_TRY_VOID(co_await hold_for_execution(context.lifecycle_gate, lifecycle, execution.run_id, subject, hold));
  QZ_CO_TRY_VOID(co_await prove_absent(checks.provider_absent, execution.session_id, subject));

  storage::Database& database = context.database;
  // Looks up the target and removes the snapshot in a single pool job, since both steps block.
  // `QZ_TRY` returns the lookup's error text from the lambda, so a failed lookup counts as a
  // failed cleanup.
  auto clean = [&checks, &database, &execution]() -> Result<void, std::string> {
    QZ_TRY(auto target, review_cleanup_target(database, execution.run_id, execution.session_id));
    return checks.remove_snapshot(target.first, target.second);
  };
  auto cleaned = co_await blocking(std::move(clean));
  // Stays empty on success; otherwise it holds the text of whichever level failed, so that one
  // check below covers both.
  std::optional<std::string> cleanup_failure;
  if (!cleaned.has_value()) {
    cleanup_failure = "Review snapshot cleanup task failed: " + cleaned.error();
  } else if (!cleaned->has_value()) {
    cleanup_failure = cleaned->error();
  }
  if (cleanup_failure) {
    // Returns before the review's store changes, so a snapshot that could not be removed keeps its
    // execution reserved.
    co_return fail(fmt::format("{} retained because snapshot cleanup failed: {}", subject, *cleanup_failure));
  }

  std::string message(kReviewInterrupted);
  // A dispatch time means the provider was called, yet its usage was not fully attested. The
  // owning run is then failed with a diagnostic first. Without a dispatch time this block is
  // skipped and the plain interruption message is used.
  if (execution.dispatched_at) {
    const std::string diagnostic = message + std::string(kDispatchedSuffix);
    auto terminalize = [&execution, &diagnostic, &lifecycle](storage::Database& db) {
      return terminalize_unattested_provider_usage(db, lifecycle.merges(), execution.run_id, execution.step_id,
                                                   execution.attempt, diagnostic);
    };
    // Awaited before the settlement below: if the run cannot be failed, the review stays unsettled
    // instead of being closed with its unknown usage unrecorded. The lambda's references stay
    // valid because this frame is suspended meanwhile.
    auto terminalized = co_await on_store(database, std::move(terminalize));
    if (!terminalized.has_value()) {
      co_return fail(fmt::format("{} retained because its unknown provider usage could not fail the owning run: {}",
                                 subject, terminalized.error()));
    }
    // The settled message then reads "Provider usage attestation unavailable after dispatch:
    // private review was interrupted ...; durable provider dispatch exists but ...", while the run
    // got the diagnostic without the prefix.
    message = fmt::format("{} {}", kUnattestedPrefix, diagnostic);
  }
  // Captures `message` by reference, so it must have its final text before the job starts.
  auto settle = [&execution, &message](storage::Database& db) {
    return recover_stale_review_execution(db, execution.execution_id, execution.session_id, message, std::nullopt);
  };
  auto settled = co_await on_store(database, std::move(settle));
  if (!settled.has_value()) {
    co_return fail(fmt::format("{} could not be failed and settled exactly: {}", subject, settled.error()));
  }
  co_return *settled;
}

// Logs nothing when the counts are zero and there are no errors, so an ordinary start stays quiet.
// Each error gets a log entry of its own after the two summaries.
void report(const CloseOutTally& tally) {
  if (tally.commands_recovered != 0 || tally.reviews_recovered != 0) {
    QZ_LOG_WARN(kStartupLogTarget,
                "[startup] Recovered {} interrupted orchestration command(s) and {} private review(s) after exact PID "
                "absence proof",
                tally.commands_recovered, tally.reviews_recovered);
  }
  if (tally.commands_retained != 0 || tally.reviews_retained != 0) {
    QZ_LOG_WARN(kStartupLogTarget,
                "[startup] Retained {} orchestration command(s) and {} private review(s) without a conclusive "
                "recovery proof",
                tally.commands_retained, tally.reviews_retained);
  }
  for (const std::string& error : tally.errors)
    QZ_LOG_WARN(kStartupLogTarget, "[startup] Orchestration recovery: {}", error);
}

}  // namespace

// Blocking, as it reads the database and resolves a path on disk; the close-out calls it from a
// pool job. The project path comes from the stored run, while the snapshot path is derived from
// the session id alone.
Result<std::pair<std::string, std::string>, std::string> review_cleanup_target(storage::Database& database,
                                                                                const std::string& run_id,
                                                                                const std::string& session_id) {
  auto run = get_orchestration_run_with_steps(database, run_id);
  if (!run.has_value()) return fail(fmt::format("Cannot load private review run {}: {}", run_id, run.error().display()));
  auto project = storage::canonicalize_display_path(run->run.project_path);
  if (!project.has_value()) {
    return fail("Cannot canonicalize private review project: " + project.error().display());
  }
  QZ_TRY(std::string snapshot, review_snapshot_path(session_id));
  return std::pair{std::move(*project), std::move(snapshot)};
}

// Rebuilds the directory name from the hex digits of the parsed id, so that differing spellings of
// one id lead to the same path. Digits such as 550E8400E29B41D4A716446655440000 become
// 550e8400-e29b-41d4-a716-446655440000. Nothing but hex digits and the hyphens added here can
// enter the last path component.
Result<std::string, std::string> review_snapshot_path(std::string_view session_id) {
  auto parsed = agents::parse_orchestration_session_id(session_id);
  if (!parsed.has_value()) return fail(std::string("Review session id must be a valid UUID"));
  std::string hex;
  for (const char c : *parsed) {
    if (std::isxdigit(static_cast<unsigned char>(c)) != 0) {
      hex.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  // Must come before the cuts below: `substr` throws when its start lies beyond the end, and a
  // wrong length would give a misshapen name.
  if (hex.size() != 32) return fail(std::string("Review session id must be a valid UUID"));
  const std::string uuid = fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                                       hex.substr(16, 4), hex.substr(20));
  std::error_code error;
  // The `error_code` overloads turn file system failures into an error text instead of an
  // exception.
  const auto temp = std::filesystem::temp_directory_path(error);
  if (error) return fail("Cannot resolve the system temporary directory: " + error.message());
  // Resolves symbolic links, so the returned path is the real location even where the temporary
  // directory is itself a link.
  const auto canonical_temp = std::filesystem::canonical(temp, error);
  if (error) return fail("Cannot resolve the system temporary directory: " + error.message());
  const auto snapshot = canonical_temp / git::review_snapshot_root_name() / uuid;
  // Prepares the root and refuses a root that is not ours.
  QZ_TRY_VOID(git::check_review_snapshot_target(snapshot, temp));
  return snapshot.string();
}

// Wraps the real functions in lambdas so that a caller can replace a single check and keep the
// others. The close-out runs these on the blocking pool.
InterruptedExecutionChecks default_interrupted_execution_checks() {
  return {
      .command_gate_absent = [](const std::string& id) { return worktree::prove_command_gate_process_absent(id); },
      .provider_absent = [](const std::string& session) { return agents::prove_provider_process_absent(session); },
      .remove_snapshot = [](const std::string& project, const std::string& snapshot) {
        return git::remove_review_snapshot(project, snapshot);
      },
  };
}

// `checks` is taken by value and so lives in this coroutine's frame, where the jobs refer to it
// across suspensions. `database` and `lifecycle` are references and must outlive the whole
// close-out.
boost::asio::awaitable<void> close_interrupted_orchestration_executions(
    storage::Database& database, std::shared_ptr<sync::AsyncMutex> lifecycle_gate, RunLifecycleRegistry& lifecycle,
    InterruptedExecutionChecks checks) {
  CloseOutTally tally;
  const CloseOutContext context{database, std::move(lifecycle_gate)};

  auto list_commands = [](storage::Database& db) { return list_reserved_command_executions(db); };
  auto commands = co_await on_store(database, std::move(list_commands));
  // A failed listing is recorded and does not end the close-out: the reviews are still tried after
  // a failure to list the commands.
  if (!commands.has_value()) {
    tally.errors.push_back("cannot enumerate interrupted orchestration command executions: " + commands.error());
  } else {
    for (const ReservedCommandExecution& execution : *commands) {
      // Awaited one by one, so the fence and lock of one execution are released before the next is
      // started. An error retains that execution alone and the loop goes on.
      auto closed = co_await close_out_command(context, lifecycle, checks, execution);
      if (!closed.has_value()) {
        ++tally.commands_retained;
        tally.errors.push_back(std::move(closed).error());
      } else if (*closed) {
        ++tally.commands_recovered;
      }
    }
  }

  auto list_reviews = [](storage::Database& db) { return list_reserved_review_executions(db); };
  auto reviews = co_await on_store(database, std::move(list_reviews));
  if (!reviews.has_value()) {
    tally.errors.push_back("cannot enumerate interrupted orchestration review executions: " + reviews.error());
  } else {
    for (const ReservedReviewExecution& execution : *reviews) {
      auto closed = co_await close_out_review(context, lifecycle, checks, execution);
      if (!closed.has_value()) {
        ++tally.reviews_retained;
        tally.errors.push_back(std::move(closed).error());
      } else if (*closed) {
        ++tally.reviews_recovered;
      }
    }
  }
  // Reached after listing failures and retained executions too, since these end up in the tally
  // and not in a return.
  report(tally);
}

}  // namespace qz::orchestration
