#include "agents/process/child_exit_watch.hpp"

#include <fcntl.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <cstring>

#include "core/log/log.hpp"

namespace qz::agents {

namespace child_exit_watch_detail {

constexpr std::string_view kWatchTarget = "quillarbor_lib::agents";

using boost::asio::posix::stream_descriptor;

enum class Woken { kPidfd, kReleased, kPollDue };

// A session that goes kills its child as it goes: a child still running when
// its holders let go gets this long to end before it counts as an orphan.
constexpr std::chrono::milliseconds kOrphanGrace{200};

// The pidfd of the child in the slot, watched on `executor`; null when it
// cannot be (the child is already reaped, or no descriptor is left).
std::unique_ptr<stream_descriptor> watch_pidfd(const boost::asio::any_io_executor& executor, int pidfd) {
  if (pidfd < 0) return nullptr;
  // A duplicate: the child closes its own pidfd when it is reaped, while the
  // watch may still be registered with the reactor.
  const int watched = ::fcntl(pidfd, F_DUPFD_CLOEXEC, 0);
  if (watched < 0) {
    QZ_LOG_WARN(kWatchTarget, "[exit watch] cannot watch child pidfd ({}); checking every interval instead",
                std::strerror(errno));
    return nullptr;
  }
  return std::make_unique<stream_descriptor>(executor, watched);
}

boost::asio::awaitable<Woken> wait_for_change(stream_descriptor* exit_ready, const sync::CancellationToken& released,
                                              std::chrono::milliseconds fallback_poll) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::system::error_code error;
  auto let_go = released.cancelled();
  if (exit_ready != nullptr) {
    auto ended = exit_ready->async_wait(stream_descriptor::wait_read,
                                        boost::asio::redirect_error(boost::asio::use_awaitable, error));
    auto first_of = std::move(ended) || std::move(let_go);
    auto woken = co_await std::move(first_of);
    co_return woken.index() == 0 ? Woken::kPidfd : Woken::kReleased;
  }
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, fallback_poll);
  auto due = timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, error));
  auto first_of = std::move(due) || std::move(let_go);
  auto woken = co_await std::move(first_of);
  co_return woken.index() == 0 ? Woken::kPollDue : Woken::kReleased;
}

// Returns once the child has ended or `limit` has passed.
boost::asio::awaitable<void> wait_for_end_within(stream_descriptor* exit_ready, std::chrono::milliseconds limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::system::error_code error;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  auto due = timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, error));
  if (exit_ready == nullptr) {
    co_await std::move(due);
    co_return;
  }
  auto ended = exit_ready->async_wait(stream_descriptor::wait_read,
                                      boost::asio::redirect_error(boost::asio::use_awaitable, error));
  auto first_of = std::move(ended) || std::move(due);
  co_await std::move(first_of);
}

}  // namespace child_exit_watch_detail

SharedChildSlot share_child_slot(process::ChildProcess child) {
  auto slot = std::make_shared<sync::AsyncGuarded<std::optional<process::ChildProcess>>>(std::move(child));
  sync::CancellationToken released;
  return SharedChildSlot{share_with_release_signal(slot, released), MonitoredChildSlot{slot, released}};
}

boost::asio::awaitable<ChildWatchResult> watch_shared_child(ChildSlot slot, sync::CancellationToken released,
                                                            std::chrono::milliseconds fallback_poll) {
  using namespace child_exit_watch_detail;
  auto executor = co_await boost::asio::this_coro::executor;
  std::unique_ptr<stream_descriptor> exit_ready;
  bool watch_tried = false;
  bool orphan_grace_given = false;
  std::optional<Woken> woken;
  while (true) {
    {
      auto held = co_await slot->lock();
      if (!held->has_value()) co_return ChildWatchResult{};
      auto status = (*held)->try_wait();
      if (!status.has_value()) {
        ChildWatchResult result{ChildWatchEnd::kUninspectable};
        result.taken = std::move(**held);
        result.error = status.error().display();
        held->reset();
        co_return result;
      }
      if (status->has_value()) {
        ChildWatchResult result{ChildWatchEnd::kExited};
        if ((*status)->signal == 0) result.exit_code = (*status)->code;
        held->reset();
        co_return result;
      }
      if (released.is_cancelled() && orphan_grace_given) {
        ChildWatchResult result{ChildWatchEnd::kOrphaned};
        result.taken = std::move(**held);
        held->reset();
        co_return result;
      }
      if (woken == Woken::kPidfd) {
        // A pidfd is readable only once its process has ended; a running
        // child behind a readable one means the watch cannot be trusted, and
        // checking on a clock is the safe way on.
        QZ_LOG_WARN(kWatchTarget,
                    "[exit watch] child pidfd woke while the child runs; checking every interval instead");
        exit_ready.reset();
      } else if (!watch_tried) {
        watch_tried = true;
        exit_ready = watch_pidfd(executor, (*held)->pidfd());
      }
    }
    // Never with the slot locked: whoever ends the child takes it out meanwhile.
    if (released.is_cancelled()) {
      orphan_grace_given = true;
      co_await wait_for_end_within(exit_ready.get(), kOrphanGrace);
      woken.reset();
      continue;
    }
    woken = co_await wait_for_change(exit_ready.get(), released, fallback_poll);
  }
}

}  // namespace qz::agents
