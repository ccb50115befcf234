/*
 * Kills the process trees of running builds and marks an entry cancelled only after its group is
 * proven gone. stop_session_builds and cancel_build copy their targets out of the registry under
 * its lock, then hand the copies to stop_builds. That takes them one at a time through
 * shutdown_build_process_tree, which ends the job and polls the durable registration until it is
 * retired. Results are written back under a fresh lock, so no registry lock is held across a
 * co_await.
 */
#include "terminal/build/build_stop.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "agents/process/owned_child.hpp"
#include "agents/process/ownership_claim.hpp"
#include "core/runtime/blocking_pool.hpp"

namespace qz::terminal {
namespace build_stop_detail {

// A blocking step; a task the pool could not run is reported with `task_failed`.
template <class F>
boost::asio::awaitable<Result<typename std::invoke_result_t<F&>::value_type, std::string>> blocking_step(
    F step, std::string_view task_failed, std::string_view failed) {
  // Two failure layers are unwrapped: the outer result says whether the pool ran the step, the
  // inner one is the step's own answer. Each gets its own prefix.
  auto done = co_await rt::run_blocking(std::move(step));
  if (!done.has_value()) co_return fail(std::string(task_failed) + done.error().display());
  if (!done->has_value()) {
    if constexpr (std::is_same_v<std::decay_t<decltype(done->error())>, std::string>) {
      co_return fail(std::string(failed) + done->error());
    } else {
      co_return fail(std::string(failed) + done->error().display());
    }
  }
  co_return std::move(**done);
}

}  // namespace build_stop_detail

BuildPause real_build_pause() {
  // The timer uses the executor of the awaiting coroutine, so a pause suspends that coroutine
  // without holding a thread.
  return [](std::chrono::milliseconds delay) -> boost::asio::awaitable<void> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
    co_await timer.async_wait(boost::asio::use_awaitable);
  };
}

GroupAbsenceCheck registration_absence_check(agents::PersistedProcessRecord registration) {
  return [registration = std::move(registration)]() -> Result<bool, std::string> {
    auto retired = agents::retire_owned_process_record(registration);
    if (!retired.has_value()) return fail(retired.error().display());
    // Any outcome but kStillRunning counts as gone. A retirement error was returned above as a
    // failure rather than as false, which ends the polling instead of prolonging it.
    return *retired != agents::OwnershipReleaseOutcome::kStillRunning;
  };
}

boost::asio::awaitable<Result<void, std::string>> prove_build_group_absent(std::uint32_t leader_pid,
                                                                           GroupAbsenceCheck check,
                                                                           BuildPause pause) {
  for (int attempt = 1; attempt <= kBuildProofAttempts; ++attempt) {
    // The check is copied into each step and must be repeatable. Only a plain false is tried
    // again; an error ends the proof at once.
    auto absent = co_await build_stop_detail::blocking_step(check, "build process-group proof task failed: ",
                                                            "build process-group proof failed: ");
    if (!absent.has_value()) co_return fail(std::move(absent.error()));
    if (*absent) co_return Result<void, std::string>{};
    // 80 checks have 79 pauses of 25 ms between them, so the proof gives up after about 1975 ms
    // plus the time the checks take.
    if (attempt < kBuildProofAttempts) co_await pause(kBuildProofPause);
  }
  co_return fail(fmt::format("build process group {} is still running or cannot be verified absent", leader_pid));
}

boost::asio::awaitable<Result<void, std::string>> shutdown_build_process_tree(
    const agents::PersistedProcessRecord& registration, BuildContainment containment, BuildPause pause) {
  // containment must be set, since it is dereferenced without a test; stop_builds turns away
  // targets that lack it.
  auto end_job = [containment] { return agents::terminate_process_job(*containment); };
  auto ended = co_await rt::run_blocking(std::move(end_job));
  if (!ended.has_value() || !ended->has_value()) {
    co_return fail("could not terminate contained build process tree: " +
                   (ended.has_value() ? ended->error() : ended.error().display()));
  }
  // Every member was killed and proven gone: only the record is left to
  // retire. The build's run task, seeing its shell end, may be retiring it
  // at the same moment (holding its claim); the proof waits for whichever
  // of the two does it.
  co_return co_await prove_build_group_absent(registration.child.pid, registration_absence_check(registration),
                                              pause);
}

boost::asio::awaitable<Result<std::vector<StoppedBuild>, std::string>> stop_builds(
    std::shared_ptr<BuildRegistry> registry, std::vector<BuildStopTarget> targets, BuildPause pause) {
  std::vector<StoppedBuild> stopped;
  std::vector<std::string> failures;
  for (auto& target : targets) {
    // Without a registration there is no record to prove absence against, so nothing is killed:
    // the entry is marked blocked and the loop moves on.
    if (!target.registration) {
      std::string text = fmt::format(
          "Build {} is still starting and has no durable process-group registration yet; retry cleanup.",
          target.entry_id);
      mark_build_cleanup_blocked(*registry->runs.lock(), target.entry_id, std::nullopt, text);
      failures.push_back(std::move(text));
      continue;
    }
    const std::string key = target.registration->record_id;
    if (!target.containment) {
      std::string text = fmt::format(
          "Build {} has no in-memory process-tree containment authority; cleanup remains blocked.", target.entry_id);
      mark_build_cleanup_blocked(*registry->runs.lock(), target.entry_id, key, text);
      failures.push_back(std::move(text));
      continue;
    }
    // This lock is a temporary, released at the end of the statement and so before the co_await
    // below. took_up records whether this call began the stop, because only then may it end it.
    const bool took_up = begin_build_stop(*registry->runs.lock(), target.entry_id, key);
    auto shut = co_await shutdown_build_process_tree(*target.registration, target.containment, pause);
    // Held to the end of the iteration, so that ending the stop and marking its result form one
    // step for other users of the registry.
    auto runs = registry->runs.lock();
    if (took_up) end_build_stop(*runs, target.entry_id);
    if (!shut.has_value()) {
      std::string text = fmt::format("Could not safely stop build {}: {}", target.entry_id, shut.error());
      mark_build_cleanup_blocked(*runs, target.entry_id, key, text);
      failures.push_back(std::move(text));
      continue;
    }
    // An empty answer is not a failure, but the build is not listed as stopped, so cancel_build
    // sends no event for it.
    if (auto session = mark_build_cancelled(*runs, target.entry_id, key)) {
      stopped.push_back(StoppedBuild{target.entry_id, std::move(*session)});
    }
  }
  // One failure makes the whole result an error. With three targets and one failing, the other two
  // are still stopped, but the caller gets only the failure text.
  if (!failures.empty()) co_return fail(fmt::format("{}", fmt::join(failures, "\n")));
  co_return stopped;
}

boost::asio::awaitable<Result<void, std::string>> stop_session_builds(std::shared_ptr<BuildRegistry> registry,
                                                                      std::string session_id,
                                                                      std::optional<std::string> root) {
  std::vector<BuildStopTarget> targets;
  {
    // The targets are a snapshot: a build added after the lock is dropped is not stopped by this
    // call. A match without a registration is included and makes stop_builds fail.
    auto runs = registry->runs.lock();
    for (const auto& [entry_id, entry] : *runs) {
      if (!matches_session_build(entry, session_id, root)) continue;
      targets.push_back(BuildStopTarget{entry_id, entry.registration, entry.containment});
    }
  }
  if (targets.empty()) co_return Result<void, std::string>{};
  auto stopped = co_await stop_builds(registry, std::move(targets), real_build_pause());
  if (!stopped.has_value()) co_return fail(std::move(stopped.error()));
  co_return Result<void, std::string>{};
}

boost::asio::awaitable<Result<void, std::string>> cancel_build(std::shared_ptr<BuildRegistry> registry,
                                                               shell::ApplicationHandle app, std::string entry_id) {
  std::vector<BuildStopTarget> targets;
  {
    auto runs = registry->runs.lock();
    auto found = runs->find(entry_id);
    if (found == runs->end() || found->second.status != BuildRunStatus::kRunning) {
      co_return Result<void, std::string>{};
    }
    targets.push_back(BuildStopTarget{entry_id, found->second.registration, found->second.containment});
  }
  auto stopped = co_await stop_builds(registry, std::move(targets), real_build_pause());
  if (!stopped.has_value()) co_return fail(std::move(stopped.error()));
  for (auto& build : *stopped) {
    if (build.entry_id != entry_id) continue;
    app.emit(kBuildCompleteEvent, BuildCompleteEvent{.session_id = std::move(build.session_id),
                                                     .entry_id = build.entry_id,
                                                     .success = false,
                                                     .exit_code = std::nullopt,
                                                     .artifact_path = std::nullopt});
  }
  co_return Result<void, std::string>{};
}

}  // namespace qz::terminal
