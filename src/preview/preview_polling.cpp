/*
 * Drives one preview page by running scripts in it and passing on the console entries they return.
 * Scripts and storing run on the blocking pool, and the coroutine awaits each step, so rounds do
 * not overlap. A failed script is logged and the loop goes on; it ends when the token is cancelled
 * or the window slot is empty. The state is held by reference and must outlive the task.
 */
#include "preview/preview_polling.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/json/codec.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "preview/console_bridge_script.hpp"
#include "preview/preview_log.hpp"
#include "preview/preview_state.hpp"
#include "preview/preview_window.hpp"
#include "preview/toolbar_actions.hpp"

namespace qz::preview {
namespace preview_polling_detail {

boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds wait) {
  // With the error redirected here, an aborted wait returns early instead of throwing out of the
  // polling loop.
  boost::system::error_code error;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, wait);
  co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, error));
}

// Runs one page script on the blocking pool; the engine's failure text, or the value.
boost::asio::awaitable<Result<json::Value, std::string>> evaluate(std::shared_ptr<shell::PageView> page,
                                                                  std::string_view script) {
  // The job owns the page pointer and a copy of the script, because it runs on another thread.
  auto job = [page = std::move(page), script = std::string(script)] { return page->evaluate(script); };
  auto done = co_await rt::run_blocking(std::move(job));
  // Only a failure of the pool job itself is turned into text here; a failure of the script is
  // already inside the value returned below.
  if (!done.has_value()) co_return fail(done.error().display());
  co_return std::move(*done);
}

// One tick's page work: presence check, re-injection, drain.
boost::asio::awaitable<void> poll_once(shell::ApplicationHandle app, PreviewState& preview,
                                       std::shared_ptr<shell::PageView> page, const PollingTimings& timings) {
  // Only a failed evaluation matters here. The value is not read, and the re-injection script runs
  // whatever the check gave.
  if (auto checked = co_await evaluate(page, bridge_presence_script()); !checked) {
    QZ_LOG_DEBUG(kPreviewLogTarget, "[preview] Bridge presence check eval failed: {}", checked.error());
  }
  co_await sleep_for(timings.after_presence_check);
  if (auto reinjected = co_await evaluate(page, bridge_reinjection_script()); !reinjected) {
    QZ_LOG_WARN(kPreviewLogTarget, "[preview] Bridge re-injection eval failed: {}", reinjected.error());
  }
  auto drained = co_await evaluate(page, console_drain_script());
  if (!drained) {
    QZ_LOG_DEBUG(kPreviewLogTarget, "Console poll drain eval failed: {}", drained.error());
    co_return;
  }
  auto batch = json::decode<std::vector<ConsoleLogEntry>>(*drained);
  // A value that does not decode as console entries is dropped silently, just like an empty batch.
  if (!batch || batch->empty()) co_return;
  auto store = [app, &preview, batch = std::move(*batch)]() mutable {
    receive_console_batch(app, preview, std::move(batch));
  };
  (void)co_await rt::run_blocking(std::move(store));
}

}  // namespace preview_polling_detail

boost::asio::awaitable<void> run_preview_polling(shell::ApplicationHandle app, PreviewState& preview,
                                                 std::string project_path, sync::CancellationToken token,
                                                 PollingTimings timings) {
  using namespace preview_polling_detail;
  co_await sleep_for(timings.first_wait);
  // With the default timings a round takes at least 20 + 500 = 520 ms, plus the time the scripts
  // need.
  while (true) {
    if (token.is_cancelled()) {
      QZ_LOG_DEBUG(kPreviewLogTarget, "[preview] Polling task cancelled for {}", project_path);
      co_return;
    }
    // Copies the pointer and releases the lock within this statement, so no lock is held across
    // the awaits below and the page stays alive for the whole round.
    std::shared_ptr<OpenPreview> open = *preview.open_window.lock();
    if (!open) {
      // The token is checked again because a close may have come since the check above: cancelled
      // means a deliberate end, otherwise the interface has to be told.
      if (token.is_cancelled()) {
        QZ_LOG_DEBUG(kPreviewLogTarget, "[preview] Polling task cancelled (window gone) for {}", project_path);
      } else {
        QZ_LOG_WARN(kPreviewLogTarget, "Preview window gone, emitting close event for {}", project_path);
        app.emit(kPreviewWindowClosedEvent, project_path);
      }
      co_return;
    }
    co_await poll_once(app, preview, open->page, timings);
    co_await sleep_for(timings.tick);
  }
}

}  // namespace qz::preview
