/*
 * Polls a project's HEAD and passes a new commit to the harvest callback until told to stop. Each
 * round of run_commit_watcher runs one tick, logs it and then waits. The tick does its git and
 * database reads on the blocking pool, then awaits the harvest in the coroutine itself. The loop
 * keeps no memory of the commits it has handled: the newest recall_harvests row decides, so a HEAD
 * whose harvest wrote no row is offered again in the next round.
 */
#include "recall/harvester/commit_watcher.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <utility>

#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/runner/git_runner.hpp"
#include "recall/recall_time.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"

namespace qz::recall {
namespace {

constexpr std::string_view kWatcherTarget = "quillarbor_lib::recall::harvester::git_watcher";

// A closed channel counts as a stop, so a watcher whose sender is gone does not run on.
bool stop_requested(sync::Watch<bool>::Receiver& stop) { return stop.closed() || stop.get(); }

// The longest the watcher sleeps without looking at its stop channel: a
// release wakes it within this, however long the poll interval.
constexpr std::chrono::milliseconds kStopLookEvery{50};

// Waits for the interval or for a new stop value, whichever comes first.
// The wait sleeps in short slices rather than racing the channel's own wait,
// so a lost race leaves no waiter behind to cancel.
boost::asio::awaitable<void> wait_stop_or_tick(sync::Watch<bool>::Receiver& stop,
                                               std::chrono::milliseconds interval) {
  // The end is fixed once on the steady clock, so neither the slices nor a change of the wall
  // clock can stretch the interval.
  const auto due = std::chrono::steady_clock::now() + interval;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    // A new value ends the wait even when it is false; the caller's loop then tests it and, if it
    // may go on, merely looks at HEAD early.
    if (stop.has_changed() || stop.closed()) co_return;
    const auto now = std::chrono::steady_clock::now();
    if (now >= due) co_return;
    // The last slice is shortened to what remains: with 120 ms to go, the sleeps are about 50, 50
    // and 20 ms.
    timer.expires_after(std::min<std::chrono::steady_clock::duration>(due - now, kStopLookEvery));
    boost::system::error_code error;
    // A timer error lands in the variable instead of being thrown; it needs no check, since the
    // loop looks at the channel and the clock again anyway.
    co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, error));
  }
}

void report_tick(const CommitWatcher& watcher, const Result<WatcherTick, std::string>& tick) {
  if (!tick.has_value()) {
    QZ_LOG_WARN(kWatcherTarget, "[recall.watcher] tick failed for {}: {}", watcher.project_path, tick.error());
    return;
  }
  switch (tick->kind) {
    case WatcherTick::Kind::kNoChange:
      return;
    case WatcherTick::Kind::kProcessed:
      QZ_LOG_INFO(kWatcherTarget, "[recall.watcher] {} → {} ({})", tick->head.substr(0, 7), tick->text,
                  utc_display_time(time::system_clock().now()));
      return;
    case WatcherTick::Kind::kUnreadable:
      QZ_LOG_DEBUG(kWatcherTarget, "[recall.watcher] unreadable: {}", tick->text);
      return;
  }
}

}  // namespace

std::optional<std::string> read_head_commit(const std::filesystem::path& project_path) {
  auto ran = git::run_contained_git({.folder = project_path, .args = {"rev-parse", "HEAD"}}, git::kGitReadLimit);
  if (!ran.has_value() || ran->exit_code != 0) return std::nullopt;
  // git ends the hash with a line feed, which has to go before the value can equal a stored
  // commit_hash.
  const std::string head = to_valid_utf8(trim_white_space(ran->out));
  if (head.empty()) return std::nullopt;
  return head;
}

std::optional<std::string> last_harvested_commit(storage::Database& database, const std::string& project_path) {
  auto read = database.with_connection([&](storage::Connection& connection) -> Result<std::optional<std::string>> {
    // The path passes through to_valid_utf8 just as in log_commit_harvest; the two must convert
    // alike, or the rows written there would not be found here.
    auto value = storage::query_optional_value(
        connection,
        "SELECT commit_hash FROM recall_harvests\n"
        "              WHERE project_path = ?1 AND commit_hash IS NOT NULL\n"
        "              ORDER BY occurred_at DESC LIMIT 1",
        &storage::Row::text, to_valid_utf8(project_path));
    // A failed query gives the same answer as no row, so look_at_head then takes HEAD as new.
    if (!value.has_value()) return std::optional<std::string>{};
    return *value;
  });
  if (!read.has_value()) return std::nullopt;
  return *read;
}

WatcherTick look_at_head(const CommitWatcher& watcher) {
  auto head = read_head_commit(watcher.project_path);
  if (!head) return WatcherTick{.kind = WatcherTick::Kind::kUnreadable, .text = "git rev-parse HEAD failed"};
  if (watcher.database) {
    // Only the newest row is compared. If A and then B were harvested and HEAD moves back to A, A
    // counts as new here. Without a database or a row, any readable HEAD does.
    if (auto last = last_harvested_commit(*watcher.database, watcher.project_path); last && *last == *head) {
      return WatcherTick{.kind = WatcherTick::Kind::kNoChange, .head = std::move(*head)};
    }
  }
  return WatcherTick{.kind = WatcherTick::Kind::kProcessed, .head = std::move(*head)};
}

boost::asio::awaitable<Result<WatcherTick, std::string>> run_watcher_tick(std::shared_ptr<const CommitWatcher> watcher) {
  // The closure holds its own shared pointer, which keeps the watcher alive for as long as the
  // blocking job runs.
  auto look = [watcher] { return look_at_head(*watcher); };
  auto looked = co_await rt::run_blocking(std::move(look));
  // This is a failure of the blocking job itself; a HEAD that git could not read arrives as a
  // normal kUnreadable tick.
  if (!looked.has_value()) co_return fail("harvest task failed: " + looked.error().panic_message());
  WatcherTick tick = std::move(*looked);
  if (tick.kind != WatcherTick::Kind::kProcessed) co_return tick;
  // The callback takes the hash by value, so tick.head is still there for the log line.
  auto harvested = watcher->harvest(tick.head);
  Result<std::string, std::string> label = co_await std::move(harvested);
  if (!label.has_value()) co_return fail(std::move(label.error()));
  tick.text = std::move(*label);
  co_return tick;
}

boost::asio::awaitable<void> run_commit_watcher(CommitWatcher watcher) {
  QZ_LOG_INFO(kWatcherTarget, "[recall.watcher] started for {} (poll {})", watcher.project_path,
              git::format_git_limit(watcher.poll_interval));
  auto shared = std::make_shared<CommitWatcher>(std::move(watcher));
  // The stop is tested before the first tick as well, so a watcher stopped early does not touch
  // git. A failed tick is only logged, and the next round comes after the usual wait.
  while (!stop_requested(shared->stop)) {
    auto ticked = run_watcher_tick(shared);
    const Result<WatcherTick, std::string> tick = co_await std::move(ticked);
    report_tick(*shared, tick);
    co_await wait_stop_or_tick(shared->stop, shared->poll_interval);
  }
  QZ_LOG_INFO(kWatcherTarget, "[recall.watcher] stop signal received");
}

}  // namespace qz::recall
