/*
 * Runs a capture in a separate coroutine and waits for its record over a one-shot channel, up to a
 * time limit. Whatever the outcome, the registry entry is then either completed or dropped, so it
 * does not stay pending.
 */
#include "session_flows/prompt/runtime_capture_task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/detached.hpp>

#include "core/sync/one_shot_channel.hpp"

namespace qz::session_flows {
namespace runtime_capture_task_detail {

using CaptureResult = std::optional<json::Value>;

// The callable is taken by value so that it outlives the coroutine it returns, which may run past
// the limit.
boost::asio::awaitable<void> capture_into(LiveStateCapture capture, sync::OneShotSender<CaptureResult> sender) {
  CaptureResult record = co_await capture();
  sender.send(std::move(record));
}

}  // namespace runtime_capture_task_detail

boost::asio::awaitable<void> run_runtime_capture_task(project_context::RuntimeCaptureRegistry& registry,
                                                      RuntimeCaptureJob job, std::chrono::steady_clock::duration limit) {
  using namespace runtime_capture_task_detail;
  auto channel = sync::make_one_shot_channel<CaptureResult>();
  auto executor = co_await boost::asio::this_coro::executor;
  auto capture = capture_into(std::move(job.capture), std::move(channel.first));
  boost::asio::co_spawn(boost::asio::make_strand(executor), std::move(capture), boost::asio::detached);
  sync::OneShotOutcome<CaptureResult> outcome = co_await channel.second->receive(limit);
  // Two levels of optional are checked: the channel may have no answer in time, and an answer may
  // itself hold no record. Either one leads to the drop below.
  const bool has_record = outcome.kind == sync::OneShotWait::kAnswered && *outcome.value;
  if (has_record && job.completion == RuntimeCaptureCompletion::kComplete) {
    registry.complete(job.key, std::move(**outcome.value));
  } else {
    registry.drop(job.key);
  }
}

}  // namespace qz::session_flows
