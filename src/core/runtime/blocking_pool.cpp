#include "core/runtime/blocking_pool.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>

#include <thread>
#include <unordered_map>
#include <vector>

#include "core/log/log.hpp"
#include "core/panic/panic_hook.hpp"
#include "core/panic/thread_name.hpp"

namespace qz::rt {

namespace detail {

class ContextLiveness {
 public:
  struct Parked {
    boost::asio::any_io_executor executor;
    std::move_only_function<void()> completion;
    // Set once the job ended while the context was shutting down.
    bool job_ended = false;
  };

  std::mutex mutex;
  bool alive = true;
  std::uint64_t next_key = 0;
  std::unordered_map<std::uint64_t, Parked> parked;
  // The shutdown waits for the parked completions' jobs; a job that ends
  // meanwhile leaves its completion for the shutdown to destroy.
  bool draining = false;
  std::size_t jobs_running = 0;
  std::condition_variable jobs_ended;
  std::chrono::milliseconds drain_bound{2'000};
  // First slices of tasks running on pool threads (rt::start_on_blocking_pool).
  bool admits_first_slices = true;
  std::size_t first_slices = 0;
  std::condition_variable first_slices_ended;
};

namespace {

// Completions whose jobs outran their context's shutdown. Their frames may
// own what the jobs still use, and their executors point into the dead
// context: neither may be destroyed, ever. Kept reachable rather than
// dropped, so that a leak checker does not count them.
void keep_for_good(std::vector<ContextLiveness::Parked> running) {
  static auto* kept_mutex = new std::mutex;
  static auto* kept = new std::vector<ContextLiveness::Parked>;
  std::lock_guard lock(*kept_mutex);
  for (auto& entry : running) kept->push_back(std::move(entry));
}

// Lives as long as the execution context; its shutdown runs before the
// context's scheduler goes away (services shut down in reverse order).
class ContextLivenessService : public boost::asio::execution_context::service {
 public:
  using key_type = ContextLivenessService;
  static inline boost::asio::execution_context::id id;

  explicit ContextLivenessService(boost::asio::execution_context& context)
      : boost::asio::execution_context::service(context), liveness_(std::make_shared<ContextLiveness>()) {}

  void shutdown() override {
    std::vector<ContextLiveness::Parked> ended;
    std::vector<ContextLiveness::Parked> running;
    {
      std::unique_lock lock(liveness_->mutex);
      // A first slice runs the context's handlers on a pool thread: the
      // context cannot go away under it.
      liveness_->admits_first_slices = false;
      liveness_->first_slices_ended.wait(lock, [this] { return liveness_->first_slices == 0; });
      // A job may use what the frame awaiting it owns (the application's
      // state and its database): the frame goes only after the job, which
      // marks its end under this lock.
      liveness_->draining = true;
      liveness_->jobs_ended.wait_for(lock, liveness_->drain_bound, [this] { return liveness_->jobs_running == 0; });
      liveness_->alive = false;
      for (auto& [key, entry] : liveness_->parked) (entry.job_ended ? ended : running).push_back(std::move(entry));
      liveness_->parked.clear();
    }
    if (!running.empty()) {
      QZ_LOG_WARN("quillarbor_lib::core::runtime",
                  "[runtime] blocking jobs still running when their context shut down: {}; their awaiters are kept",
                  running.size());
      keep_for_good(std::move(running));
    }
    // Outside the lock: destroying a coroutine frame may run arbitrary destructors.
    ended.clear();
  }

  [[nodiscard]] const std::shared_ptr<ContextLiveness>& liveness() const { return liveness_; }

 private:
  std::shared_ptr<ContextLiveness> liveness_;
};

}  // namespace

std::shared_ptr<ContextLiveness> context_liveness(const boost::asio::any_io_executor& executor) {
  auto& context = boost::asio::query(executor, boost::asio::execution::context);
  return boost::asio::use_service<ContextLivenessService>(context).liveness();
}

std::uint64_t park_completion(ContextLiveness& liveness, boost::asio::any_io_executor executor,
                              std::move_only_function<void()> completion) {
  std::lock_guard lock(liveness.mutex);
  // Parking happens inside a handler of the context, which therefore has not
  // shut down yet.
  const auto key = ++liveness.next_key;
  liveness.parked.emplace(key, ContextLiveness::Parked{std::move(executor), std::move(completion)});
  ++liveness.jobs_running;
  return key;
}

void post_parked(ContextLiveness& liveness, std::uint64_t key) {
  std::lock_guard lock(liveness.mutex);
  if (!liveness.alive) return;  // destroyed with the context, or kept for good
  auto found = liveness.parked.find(key);
  if (found == liveness.parked.end()) return;
  --liveness.jobs_running;
  if (liveness.draining) {
    found->second.job_ended = true;
    if (liveness.jobs_running == 0) liveness.jobs_ended.notify_all();
    return;
  }
  auto node = liveness.parked.extract(found);
  // Posted under the lock, so that the context cannot finish shutting down meanwhile.
  boost::asio::post(node.mapped().executor, std::move(node.mapped().completion));
}

void set_job_drain_bound(const boost::asio::any_io_executor& executor, std::chrono::milliseconds bound) {
  auto liveness = context_liveness(executor);
  std::lock_guard lock(liveness->mutex);
  liveness->drain_bound = bound;
}

FirstSliceTicket::FirstSliceTicket(ContextLiveness& liveness) : liveness_(liveness) {
  std::lock_guard lock(liveness_.mutex);
  admitted_ = liveness_.alive && liveness_.admits_first_slices;
  if (admitted_) ++liveness_.first_slices;
}

FirstSliceTicket::~FirstSliceTicket() {
  if (!admitted_) return;
  std::lock_guard lock(liveness_.mutex);
  if (--liveness_.first_slices == 0) liveness_.first_slices_ended.notify_all();
}

bool retire_first_slices(const boost::asio::any_io_executor& executor, std::chrono::milliseconds bound) {
  auto liveness = context_liveness(executor);
  std::unique_lock lock(liveness->mutex);
  liveness->admits_first_slices = false;
  return liveness->first_slices_ended.wait_for(lock, bound, [&] { return liveness->first_slices == 0; });
}

std::string report_blocking_panic(const std::exception_ptr& error) {
  auto message = report_escaped_exception(error, std::source_location::current());
  QZ_LOG_ERROR("quillarbor_lib::core::runtime", "[runtime] blocking task panicked: {}", message);
  return message;
}

}  // namespace detail

BlockingPool::BlockingPool(Options options) : options_(options) {
  if (options_.max_threads == 0) options_.max_threads = 1;
}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  while (auto slot = wake_last_idle()) slot->wake.notify_one();
  all_exited_.wait(lock, [this] { return threads_ == 0; });
}

BlockingPool& BlockingPool::shared() {
  static auto* pool = new BlockingPool(Options{});
  return *pool;
}

void BlockingPool::submit(std::move_only_function<void()> job) {
  std::shared_ptr<IdleSlot> woken;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    // Threads that will take a queued job without finishing another first.
    const std::size_t ready = idle_.size() + waking_;
    if (ready < queue_.size() && threads_ < options_.max_threads) {
      ++threads_;
      std::thread([this] { worker_loop(); }).detach();
      return;
    }
    woken = wake_last_idle();
    if (!woken) return;  // every thread is busy and takes the job when it is done
  }
  // Outside the lock, so that the woken worker does not block at once on the
  // mutex the submitter still holds.
  woken->wake.notify_one();
}

std::shared_ptr<BlockingPool::IdleSlot> BlockingPool::wake_last_idle() {
  if (idle_.empty()) return nullptr;
  auto slot = std::move(idle_.back());
  idle_.pop_back();
  slot->woken = true;
  ++waking_;
  return slot;
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

std::size_t BlockingPool::idle_thread_count() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

void BlockingPool::worker_loop() {
  set_current_thread_name("qz-blocking");
  const auto slot = std::make_shared<IdleSlot>();
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      slot->woken = false;
      // The first thread to go idle stays, untimed: a job every few tens of
      // seconds would otherwise start a thread, and end it a keep-alive
      // later, each time. It waits untimed from the start, so that an idle
      // process does not wake a keep-alive after its last job only to find
      // it is the last one.
      const bool stays = idle_.empty();
      idle_.push_back(slot);
      // Only a submitter (or the destructor) sets `woken`, and it takes the
      // slot off the idle list as it does, both under the mutex.
      if (stays) {
        slot->wake.wait(lock, [&slot] { return slot->woken; });
      } else if (!slot->wake.wait_for(lock, options_.keep_alive, [&slot] { return slot->woken; })) {
        if (idle_.size() > 1 || stopping_) {
          std::erase(idle_, slot);
          break;  // idle for the whole keep-alive period
        }
        // The staying thread was woken meanwhile: this one stays instead.
        slot->wake.wait(lock, [&slot] { return slot->woken; });
      }
      --waking_;
      continue;
    }
    auto job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      detail::report_blocking_panic(std::current_exception());
    }
    job = nullptr;  // destroy captures outside the lock
    lock.lock();
  }
  --threads_;
  // Notified under the lock: the destructor cannot finish before this returns.
  all_exited_.notify_all();
}

}  // namespace qz::rt
