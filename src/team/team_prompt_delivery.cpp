#include "team/team_prompt_delivery.hpp"

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <memory>

#include "agents/claude_code/session/app_state.hpp"
#include "core/sync/join_handle.hpp"

namespace qz::team {

namespace {

// Who settles the race between the table being taken and the wait for it
// running out: the first to move the stage on.
constexpr int kWaiting = 0;
constexpr int kOpened = 1;
constexpr int kGivenUp = 2;

// Runs on its own task so that the caller's waits can run out while it goes
// on; tells `opened` once it holds the live-agent table, and sends nothing
// when the caller gave up before that.
boost::asio::awaitable<Result<void, std::string>> hand_over(agents::AppState& state, std::string session_id,
                                                            std::string text, std::shared_ptr<std::atomic<int>> stage) {
  auto agents = co_await state.live_agents.lock();
  int waiting = kWaiting;
  if (!stage->compare_exchange_strong(waiting, kOpened)) co_return Result<void, std::string>{};
  auto found = agents->find(session_id);
  if (found == agents->end() || found->second == nullptr) {
    co_return fail(fmt::format("no live process for session {}", session_id));
  }
  auto sent = co_await found->second->send_prompt(std::move(text));
  if (!sent) co_return fail(sent.error().display());
  co_return Result<void, std::string>{};
}

}  // namespace

boost::asio::awaitable<Result<void, std::string>> deliver_team_prompt(agents::AppState& state, std::string session_id,
                                                                     std::string text, TeamDeliveryLimits limits) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto stage = std::make_shared<std::atomic<int>>(kWaiting);
  auto task = hand_over(state, session_id, std::move(text), stage);
  auto handle = rt::spawn(executor, std::move(task));
  // The registry wait, then the acceptance wait, each from its own start.
  auto joined = co_await handle.join_with_deadline(limits.registry, sync::OnDeadline::kLeaveRunning);
  if (!joined) {
    int waiting = kWaiting;
    if (stage->compare_exchange_strong(waiting, kGivenUp)) {
      co_return fail(fmt::format("Timed out opening Team process registry for {}", session_id));
    }
    joined = co_await handle.join_with_deadline(limits.acceptance, sync::OnDeadline::kLeaveRunning);
  }
  if (!joined) co_return fail(fmt::format("Team prompt dispatch to {} timed out", session_id));
  if (!joined->has_value()) co_return fail(joined->error().display());
  co_return std::move(**joined);
}

}  // namespace qz::team
