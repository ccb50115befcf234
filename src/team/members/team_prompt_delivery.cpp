#include "team/members/team_prompt_delivery.hpp"

#include <fmt/format.h>

#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <optional>

#include "agents/agent_error.hpp"
#include "agents/session_tables/live_agents.hpp"
#include "core/sync/join_handle.hpp"
#include "core/sync/notify.hpp"

namespace qz::team {

namespace {

// Who settles the race between the table being taken and the wait for it
// running out: the first to move the stage on.
constexpr int kWaiting = 0;
constexpr int kOpened = 1;
constexpr int kGivenUp = 2;

// Runs on its own task so that the caller's waits can run out while it goes
// on; tells `opened` once it holds the live-agent table, and sends nothing
// when the caller gave up before that. The prompt is only queued under the
// table's lock: an agent slow to take it must not stall every other reader
// of the table, so its delivery is awaited after the lock is let go.
boost::asio::awaitable<Result<void, std::string>> hand_over(agents::LiveAgents& live_agents, std::string session_id,
                                                            std::string text, std::shared_ptr<std::atomic<int>> stage,
                                                            std::shared_ptr<sync::Notify> opened) {
  std::optional<Result<agents::DetachedAgentTask<>, agents::AgentError>> begun;
  {
    auto agents = co_await live_agents.lock();
    int waiting = kWaiting;
    if (!stage->compare_exchange_strong(waiting, kOpened)) co_return Result<void, std::string>{};
    opened->notify_one();
    auto found = agents->find(session_id);
    if (found == agents->end() || found->second == nullptr) {
      co_return fail(fmt::format("no live process for session {}", session_id));
    }
    begun = found->second->begin_send_prompt(std::move(text), std::nullopt);
    if (!begun) {
      co_return fail(agents::AgentError::unsupported(found->second->agent_id(), "begin_send_prompt").display());
    }
  }
  if (!begun->has_value()) co_return fail(begun->error().display());
  auto sent = co_await std::move(**begun);
  if (!sent) co_return fail(sent.error().display());
  co_return Result<void, std::string>{};
}

}  // namespace

boost::asio::awaitable<Result<void, std::string>> deliver_team_prompt(agents::LiveAgents& live_agents,
                                                                      std::string session_id, std::string text,
                                                                      TeamDeliveryLimits limits) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto executor = co_await boost::asio::this_coro::executor;
  auto stage = std::make_shared<std::atomic<int>>(kWaiting);
  auto opened = std::make_shared<sync::Notify>();
  auto task = hand_over(live_agents, session_id, std::move(text), stage, opened);
  auto handle = rt::spawn(executor, std::move(task));
  // The registry wait ends when the table is opened; the acceptance wait
  // starts from there, however long the table took.
  boost::asio::steady_timer registry(executor, limits.registry);
  (void)co_await (opened->notified() || registry.async_wait(boost::asio::use_awaitable));
  int waiting = kWaiting;
  if (stage->compare_exchange_strong(waiting, kGivenUp)) {
    co_return fail(fmt::format("Timed out opening Team process registry for {}", session_id));
  }
  auto joined = co_await handle.join_with_deadline(limits.acceptance, sync::OnDeadline::kLeaveRunning);
  if (!joined) co_return fail(fmt::format("Team prompt dispatch to {} timed out", session_id));
  if (!joined->has_value()) co_return fail(joined->error().display());
  co_return std::move(**joined);
}

}  // namespace qz::team
