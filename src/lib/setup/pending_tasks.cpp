/*
 * Supplies the placeholder for a serving task: the setup step starts a coroutine that logs its
 * name once and then stays suspended.
 */
#include "lib/setup/pending_tasks.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <string_view>

#include "core/log/log.hpp"

namespace qz::lib {
namespace {

constexpr const char* kPendingTaskTarget = "quillarbor_lib";

void note_pending_task(std::string_view name) {
  QZ_LOG_DEBUG(kPendingTaskTarget, "[setup] {} started; its subsystem has no work for it yet", name);
}

// Waits until the runtime ends, holding no thread.
boost::asio::awaitable<void> idle_until_exit(std::string_view name) {
  note_pending_task(name);
  // The latest time point the clock can hold never arrives in practice, so the coroutine stays
  // suspended until the wait is cancelled or the runtime destroys it. The timer lives in the
  // coroutine's frame.
  boost::asio::steady_timer forever(co_await boost::asio::this_coro::executor,
                                    boost::asio::steady_timer::time_point::max());
  co_await forever.async_wait(boost::asio::use_awaitable);
}

}  // namespace

boost::asio::awaitable<void> start_approval_server(shell::ApplicationHandle) {
  co_await idle_until_exit("start_approval_server");
}

std::vector<ipc::SetupStep> pending_setup_steps() {
  return {
      ipc::start_task("start_approval_server", &start_approval_server),
  };
}

}  // namespace qz::lib
