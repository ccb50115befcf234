#include "core/sync/sync_internal.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <unordered_map>

namespace qz::sync::detail {

namespace {

// Completes the waiter `id` with `error` if it is still parked.
void end_waiter(const std::shared_ptr<WaitCore>& core, std::uint64_t id, boost::system::error_code error) {
  std::unique_lock lock(core->mutex);
  auto it = std::find_if(core->waiters.begin(), core->waiters.end(), [id](const Waiter& w) { return w.id == id; });
  if (it == core->waiters.end()) return;  // already woken: the wake-up wins
  Waiter waiter = std::move(*it);
  core->waiters.erase(it);
  complete_waiter(std::move(waiter), error);
}

void cancel_waiter(const std::shared_ptr<WaitCore>& core, std::uint64_t id) {
  end_waiter(core, id, boost::asio::error::operation_aborted);
}

// An execution context destroys the operations it holds when it goes away,
// which is what breaks the cycle of a suspended coroutine that owns the very
// thing it waits for. A waiter parked in a core is not held by the context,
// so this service remembers every core that has held a waiter of its context
// and, at the context's shutdown, destroys those waiters without running them.
class ParkedWaiterService final : public boost::asio::execution_context::service {
 public:
  using key_type = ParkedWaiterService;
  static inline boost::asio::execution_context::id id;

  explicit ParkedWaiterService(boost::asio::execution_context& context)
      : boost::asio::execution_context::service(context) {}

  void remember(const std::shared_ptr<WaitCore>& core) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = cores_.try_emplace(core.get(), core);
    // An expired entry at the same address was a core that has since died.
    if (!inserted && it->second.expired()) it->second = core;
    if (cores_.size() >= prune_at_) {
      std::erase_if(cores_, [](const auto& entry) { return entry.second.expired(); });
      prune_at_ = std::max(kParkedWaiterPruneFloor, 2 * cores_.size());
    }
  }

  void shutdown() override {
    std::unordered_map<const WaitCore*, std::weak_ptr<WaitCore>> cores;
    {
      std::lock_guard lock(mutex_);
      cores.swap(cores_);
    }
    auto& own = context();
    for (auto& [address, weak] : cores) {
      auto core = weak.lock();
      if (!core) continue;
      std::list<Waiter> parked;
      {
        std::lock_guard lock(core->mutex);
        for (auto it = core->waiters.begin(); it != core->waiters.end();) {
          auto next = std::next(it);
          if (&boost::asio::query(it->executor, boost::asio::execution::context) == &own) {
            parked.splice(parked.end(), core->waiters, it);
          }
          it = next;
        }
      }
      // Outside the lock: a waiter's coroutine frame may own this very core.
      parked.clear();
    }
  }

 private:
  static constexpr std::size_t kParkedWaiterPruneFloor = 64;
  std::mutex mutex_;
  std::unordered_map<const WaitCore*, std::weak_ptr<WaitCore>> cores_;
  std::size_t prune_at_ = kParkedWaiterPruneFloor;
};

}  // namespace

void complete_waiter(Waiter waiter, boost::system::error_code error) {
  auto executor = waiter.executor;
  boost::asio::post(executor, [waiter = std::move(waiter), error]() mutable {
    // Runs on the waiter's own executor, where its cancellation slot and its timer live.
    if (waiter.slot.is_connected()) waiter.slot.clear();
    if (waiter.deadline_timer) waiter.deadline_timer->cancel();
    std::move(waiter.handler)(error);
  });
}

std::list<Waiter> take_all_waiters(WaitCore& core) { return std::exchange(core.waiters, {}); }

struct WaitOnInitiation {
  std::shared_ptr<WaitCore> core;
  ReadyCheck ready;
  std::uint64_t argument;
  std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt;

  template <class Handler>
  void operator()(Handler handler) const {
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    boost::asio::any_io_executor executor = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                                                boost::asio::execution::outstanding_work.tracked);
    // Remembered before the waiter is published: once it is in the list and
    // the lock is released, another thread may wake it, and the resumed
    // coroutine may finish and drop both this initiation and the last owner
    // of the core before this thread goes on. The context cannot shut down
    // meanwhile: one of its handlers is running here.
    boost::asio::use_service<ParkedWaiterService>(boost::asio::query(executor, boost::asio::execution::context))
        .remember(core);
    std::unique_lock lock(core->mutex);
    if (ready(*core, argument)) {
      lock.unlock();
      complete_waiter(Waiter{0, std::move(handler), executor, {}}, {});
      return;
    }
    auto id = ++core->next_id;
    // Erase the handler's type before installing the cancellation handler:
    // wrapping it afterwards loses the installed one.
    Waiter waiter{id, std::move(handler), executor, slot};
    if (slot.is_connected()) slot.template emplace<CancelWaiter>(std::weak_ptr<WaitCore>(core), id);
    if (deadline) {
      // Armed before the waiter is published, on the waiter's executor: its
      // expiry and the waiter's completion run there one after the other.
      waiter.deadline_timer = std::make_shared<boost::asio::steady_timer>(executor, *deadline);
      waiter.deadline_timer->async_wait(ExpireWaiter{std::weak_ptr<WaitCore>(core), id});
    }
    core->waiters.push_back(std::move(waiter));
    // Nothing of this initiation may be touched after the unlock (see above).
  }

  struct ExpireWaiter {
    void operator()(boost::system::error_code error) const {
      if (error) return;  // cancelled: the waiter was completed first
      if (auto locked = core.lock()) end_waiter(locked, id, {});
    }
    std::weak_ptr<WaitCore> core;
    std::uint64_t id;
  };

  struct CancelWaiter {
    CancelWaiter(std::weak_ptr<WaitCore> core, std::uint64_t id) : core(std::move(core)), id(id) {}
    void operator()(boost::asio::cancellation_type /*type*/) const {
      if (auto locked = core.lock()) cancel_waiter(locked, id);
    }
    std::weak_ptr<WaitCore> core;
    std::uint64_t id;
  };
};

boost::asio::awaitable<void> wait_on(std::shared_ptr<WaitCore> core, ReadyCheck ready, std::uint64_t argument) {
  {
    std::lock_guard lock(core->mutex);
    if (ready(*core, argument)) co_return;
  }
  WaitOnInitiation initiation{std::move(core), ready, argument};
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(boost::system::error_code)>(
      std::move(initiation), boost::asio::use_awaitable);
}

boost::asio::awaitable<void> wait_on_until(std::shared_ptr<WaitCore> core, ReadyCheck ready, std::uint64_t argument,
                                           std::chrono::steady_clock::time_point deadline) {
  {
    std::lock_guard lock(core->mutex);
    if (ready(*core, argument)) co_return;
  }
  if (std::chrono::steady_clock::now() >= deadline) co_return;
  WaitOnInitiation initiation{std::move(core), ready, argument, deadline};
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(boost::system::error_code)>(
      std::move(initiation), boost::asio::use_awaitable);
}

}  // namespace qz::sync::detail
