/*
 * Follows one started build from its first output to its completion event. run_build_task spawns
 * two pipe readers and a ticker, which report through RunShared::update, then waits for the shell,
 * ends what is left of its job, drains the readers, looks for the artifact and has the process
 * group proven absent before it finishes the entry. The order matters: ending the job lets the
 * readers reach the end of their pipes, and draining them first lets the artifact search see the
 * candidates their lines added. A failed stop or proof leaves the entry running with a note.
 */
#include "terminal/build/build_run_task.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <atomic>
#include <mutex>

#include "agents/process/owned_child.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/sync/join_handle.hpp"
#include "core/utf8.hpp"
#include "terminal/build/build_stop.hpp"
#include "terminal/build_artifact.hpp"
#include "terminal/terminal_reader.hpp"

namespace qz::terminal {
namespace build_run_task_detail {

// Applies to each reader in turn, so draining both can take about twice this.
constexpr std::chrono::seconds kDrainLimit{2};

// What the readers, the ticker and the task share.
struct RunShared {
  shell::ApplicationHandle app;
  std::shared_ptr<BuildRegistry> registry;
  BuildRunKey key;
  // Keeps the events of one run in the order their updates were made, and
  // none after the completion.
  std::mutex emit_order;
  bool completed = false;

  void update(const std::string* line) {
    std::lock_guard order(emit_order);
    if (completed) return;
    // The registry lock is a temporary that ends with this statement, so the event goes out
    // without it. emit_order is still held; it is taken before the registry lock here and in
    // run_build_task.
    auto progress = update_build_run(*registry->runs.lock(), key, line);
    if (progress) app.emit(kBuildProgressEvent, *progress);
  }
};

boost::asio::awaitable<void> forward_build_output_lines(fs::UniqueFd pipe, std::shared_ptr<RunShared> shared) {
  if (!pipe.is_valid()) co_return;
  boost::asio::posix::stream_descriptor stream(co_await boost::asio::this_coro::executor);
  boost::system::error_code error;
  // If this fails, the descriptor still belongs to `pipe`, which closes it; ownership moves only
  // after success.
  stream.assign(pipe.get(), error);
  if (error) co_return;
  (void)pipe.release();  // the stream owns it now
  BuildLineSplitter splitter;
  std::string line;
  auto on_line = [&](std::string_view raw) {
    line = is_valid_utf8(raw) ? std::string(raw) : to_valid_utf8(raw);
    shared->update(&line);
  };
  std::array<char, kBuildReadChunk> chunk{};
  for (;;) {
    // Errors land in `error` instead of being thrown, so bytes already read are still fed and the
    // unfinished last line still goes out below.
    const std::size_t got = co_await stream.async_read_some(
        boost::asio::buffer(chunk), boost::asio::redirect_error(boost::asio::use_awaitable, error));
    if (got > 0) splitter.feed(std::string_view(chunk.data(), got), on_line);
    if (error) break;  // the end of the stream, or a read error: this stream only
  }
  splitter.finish(on_line);
}

boost::asio::awaitable<void> tick_build_progress(std::shared_ptr<RunShared> shared, std::chrono::milliseconds period) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  auto next = std::chrono::steady_clock::now() + period;
  for (;;) {
    timer.expires_at(next);
    co_await timer.async_wait(boost::asio::use_awaitable);
    shared->update(nullptr);
    // A tick missed by a busy runtime is skipped, not made up for.
    const auto now = std::chrono::steady_clock::now();
    // With a period of 1 s, a tick due at 10.0 that completes at 12.3 moves `next` over 11.0 and
    // 12.0 to 13.0.
    next += period;
    while (next <= now) next += period;
  }
}

boost::asio::awaitable<void> drain(sync::JoinHandle<void>& reader) {
  auto joined = co_await reader.join_with_deadline(kDrainLimit, sync::OnDeadline::kAbort);
  // Waits for the aborted reader to be really over, so it adds no more lines once drain returns.
  if (!joined) (void)co_await reader.join();
}

}  // namespace build_run_task_detail

boost::asio::awaitable<void> run_build_task(BuildRunStart start) {
  using namespace build_run_task_detail;
  auto shared = std::make_shared<RunShared>();
  shared->app = start.app;
  shared->registry = start.registry;
  shared->key = start.key;
  auto executor = co_await boost::asio::this_coro::executor;
  auto out_reader = rt::spawn(executor, forward_build_output_lines(std::move(start.stdout_pipe), shared));
  auto err_reader = rt::spawn(executor, forward_build_output_lines(std::move(start.stderr_pipe), shared));
  auto ticker = rt::spawn(executor, tick_build_progress(shared, start.tick));

  std::optional<std::int32_t> exit_code;
  // A failed wait or a death by signal leaves the code empty, which counts as a failure.
  if (auto waited = co_await start.child.wait(); waited.has_value() && waited->signal == 0) {
    exit_code = waited->code;
  }

  // Whatever the build left behind ends with the shell, also on success;
  // that closes the pipes it held, so the readers reach their end.
  std::optional<std::string> blocked;
  auto end_job = [job = start.containment] {
    return job ? agents::terminate_process_job(*job) : Result<void, std::string>{};
  };
  auto ended = co_await rt::run_blocking(std::move(end_job));
  // Two layers can fail, the blocking pool itself or the stop of the job; either one blocks
  // completion.
  if (!ended.has_value() || !ended->has_value()) {
    blocked = "contained build descendants could not be proved stopped: " +
              (ended.has_value() ? ended->error() : ended.error().display());
  }
  co_await drain(out_reader);
  co_await drain(err_reader);
  ticker.abort();
  (void)co_await ticker.join();

  const bool success = exit_code == 0;
  std::vector<std::string> candidates;
  // Stands only if the entry no longer belongs to this run; otherwise started_wall replaces it.
  auto not_before = std::chrono::system_clock::now();
  {
    auto runs = start.registry->runs.lock();
    if (auto found = runs->find(start.key.entry_id); found != runs->end() && found->second.run == start.key.run) {
      candidates = found->second.artifact_candidates;
      not_before = found->second.started_wall;
    }
  }
  auto resolve = [success, candidates = std::move(candidates), dir = start.working_dir, not_before] {
    return scan_build_artifacts_blocking(success, candidates, dir, not_before);
  };
  auto resolved = co_await rt::run_blocking(std::move(resolve));
  std::optional<std::string> artifact = resolved.has_value() ? std::move(*resolved) : std::nullopt;

  // Skipped when the job already could not be stopped, so the first reason is the one reported.
  if (!blocked) {
    auto proven = co_await prove_build_group_absent(start.registration.child.pid,
                                                    registration_absence_check(start.registration),
                                                    real_build_pause());
    if (!proven.has_value()) blocked = std::move(proven.error());
  }

  bool finished = false;
  {
    // Held across both the ending and the event, so no progress event can slip in between.
    std::lock_guard order(shared->emit_order);
    if (!blocked) {
      // False after a cancellation or while a stop is at work; then no completion event is sent
      // from here.
      finished = finish_build(*start.registry->runs.lock(), start.key, exit_code, artifact);
    } else {
      const std::string text =
          "Build command exited, but its process group could not be proved absent: " + *blocked;
      QZ_LOG_WARN(kTerminalLogTarget, "[build] {}: {}", start.key.entry_id, text);
      mark_build_cleanup_blocked(*start.registry->runs.lock(), start.key.entry_id, start.registration.record_id,
                                 text);
    }
    if (start.mark_activity) start.mark_activity("build_end");
    if (finished) {
      shared->completed = true;
      start.app.emit(kBuildCompleteEvent, BuildCompleteEvent{.session_id = start.session_id,
                                                             .entry_id = start.key.entry_id,
                                                             .success = success,
                                                             .exit_code = exit_code,
                                                             .artifact_path = std::move(artifact)});
    }
  }
}

}  // namespace qz::terminal
