#include "core/runtime/pool_first_start.hpp"

#include <boost/asio/execution.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <type_traits>
#include <utility>

#include "core/runtime/blocking_pool.hpp"
#include "core/runtime/task_strand.hpp"

namespace qz::rt {

namespace {

namespace execution = boost::asio::execution;

// Set on a pool thread while it starts a task: the first execution the
// task's strand asks for (the strand's own start) runs at once, in place.
thread_local bool in_place_permit = false;
// Set on a pool thread while the task's first slice runs there.
thread_local int first_slice_depth = 0;
// Set on the calling thread while a task started in place runs its first
// slice there.
thread_local int in_place_depth = 0;

bool take_in_place_permit() { return std::exchange(in_place_permit, false); }

// The runtime's executor, except that one execution asked for while the
// permit is held runs in place. Everything else (posts, never-blocking
// executions, work counting) goes to the runtime unchanged, so the strand
// made on it behaves as any runtime strand once its first slice is over.
// `Inner` is one of the io_context's own executor types, which carry their
// blocking property themselves: the strand made on this one stays small
// enough for an any_io_executor to keep in place (see task_strand.hpp).
template <class Inner>
class FirstSliceExecutor {
 public:
  explicit FirstSliceExecutor(Inner inner) : inner_(std::move(inner)) {}

  template <class Function>
  void execute(Function&& function) const {
    if (!never_blocking() && take_in_place_permit()) {
      std::forward<Function>(function)();
      return;
    }
    inner_.execute(std::forward<Function>(function));
  }

  [[nodiscard]] boost::asio::execution_context& query(execution::context_t) const noexcept {
    return boost::asio::query(inner_, execution::context);
  }
  [[nodiscard]] execution::blocking_t query(execution::blocking_t) const noexcept {
    return never_blocking() ? execution::blocking_t(execution::blocking.never)
                            : execution::blocking_t(execution::blocking.possibly);
  }

  template <class Property>
    requires boost::asio::can_require_v<const Inner&, Property>
  [[nodiscard]] auto require(const Property& property) const {
    using Required = std::decay_t<decltype(boost::asio::require(inner_, property))>;
    return FirstSliceExecutor<Required>(boost::asio::require(inner_, property));
  }

  friend bool operator==(const FirstSliceExecutor& a, const FirstSliceExecutor& b) noexcept {
    return a.inner_ == b.inner_;
  }
  friend bool operator!=(const FirstSliceExecutor& a, const FirstSliceExecutor& b) noexcept { return !(a == b); }

 private:
  [[nodiscard]] bool never_blocking() const noexcept {
    return boost::asio::query(inner_, execution::blocking) == execution::blocking.never;
  }

  Inner inner_;
};

using RuntimeExecutor = boost::asio::io_context::executor_type;

static_assert(execution::is_executor_v<FirstSliceExecutor<RuntimeExecutor>>);

// The permit and the first-slice mark of the thread, for as long as `start`
// runs.
class FirstSliceScope {
 public:
  explicit FirstSliceScope(bool on_pool) : depth_(on_pool ? first_slice_depth : in_place_depth) {
    in_place_permit = true;
    ++depth_;
  }
  ~FirstSliceScope() {
    in_place_permit = false;
    --depth_;
  }
  FirstSliceScope(const FirstSliceScope&) = delete;
  FirstSliceScope& operator=(const FirstSliceScope&) = delete;

 private:
  int& depth_;
};

// `start` on this thread with a strand whose first execution runs here, as
// long as the runtime still admits first slices.
void run_first_slice_here(const RuntimeExecutor& inner, detail::ContextLiveness& liveness, bool on_pool,
                          std::move_only_function<void(const boost::asio::any_io_executor&)>& start) {
  const detail::FirstSliceTicket ticket(liveness);
  if (!ticket.admitted()) return;
  const boost::asio::any_io_executor strand = boost::asio::make_strand(FirstSliceExecutor<RuntimeExecutor>(inner));
  const FirstSliceScope scope(on_pool);
  start(strand);
}

// `start` with its first slice on a pool thread or on this one. A runtime
// that is not an io_context's has its task started on a task strand at once,
// as any runtime task.
void start_first_slice(const boost::asio::any_io_executor& runtime, bool on_pool,
                       std::move_only_function<void(const boost::asio::any_io_executor&)> start) {
  const auto* own = runtime.target<RuntimeExecutor>();
  if (own == nullptr) {
    start(make_task_strand(runtime));
    return;
  }
  auto liveness = detail::context_liveness(runtime);
  if (!on_pool) {
    run_first_slice_here(*own, *liveness, false, start);
    return;
  }
  // Untracked (as the io_context's plain executor is): a start the pool has
  // not reached yet must not keep a runtime that is shutting down from
  // finishing; the liveness check drops it.
  BlockingPool::shared().submit(
      [inner = *own, liveness = std::move(liveness), start = std::move(start)]() mutable {
        run_first_slice_here(inner, *liveness, true, start);
      });
}

}  // namespace

void start_on_blocking_pool(const boost::asio::any_io_executor& runtime,
                            std::move_only_function<void(const boost::asio::any_io_executor&)> start) {
  start_first_slice(runtime, true, std::move(start));
}

void start_in_place(const boost::asio::any_io_executor& runtime,
                    std::move_only_function<void(const boost::asio::any_io_executor&)> start) {
  start_first_slice(runtime, false, std::move(start));
}

boost::asio::awaitable<void> leave_the_calling_thread() {
  if (!detail::running_first_slice_in_place()) co_return;
  // The task's strand runs it on this thread until it suspends; a post joins
  // the strand's queue, which goes on from the runtime once this slice ends.
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

namespace detail {

bool running_first_slice_on_pool() { return first_slice_depth > 0; }

bool running_first_slice_in_place() { return in_place_depth > 0; }

}  // namespace detail

}  // namespace qz::rt
