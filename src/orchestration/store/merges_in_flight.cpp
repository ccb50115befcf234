/*
 * Keeps a mutex-guarded set of the run ids whose merge is under way and lets other operations wait
 * for an id to leave it. begin inserts the id and hands out a Mark; destroying or overwriting that
 * Mark calls finish, which removes the id and wakes the waiters. MergeWait remembers which run
 * stopped an operation, and once_merges_settle uses that to choose between returning the result
 * and waiting to run again.
 */
#include "orchestration/store/merges_in_flight.hpp"

#include "core/app_error.hpp"

namespace qz::orchestration {

WriterMergesInFlight::Mark& WriterMergesInFlight::Mark::operator=(Mark&& other) noexcept {
  if (this != &other) {
    // The overwritten mark ends its own merge first; otherwise its run id would stay in the set
    // and its waiters would block forever.
    if (merges_ != nullptr) merges_->finish(run_id_);
    merges_ = std::exchange(other.merges_, nullptr);
    run_id_ = std::move(other.run_id_);
  }
  return *this;
}

WriterMergesInFlight::Mark::~Mark() {
  // A moved-from mark holds null, so a merge handed from mark to mark is finished once, by the
  // last holder.
  if (merges_ != nullptr) merges_->finish(run_id_);
}

std::optional<WriterMergesInFlight::Mark> WriterMergesInFlight::begin(std::string_view run_id) {
  const std::lock_guard lock(mutex_);
  if (!runs_.emplace(run_id).second) return std::nullopt;
  return Mark(this, std::string(run_id));
}

bool WriterMergesInFlight::contains(std::string_view run_id) {
  const std::lock_guard lock(mutex_);
  return runs_.contains(run_id);
}

void WriterMergesInFlight::wait_until_settled(std::string_view run_id) {
  std::unique_lock lock(mutex_);
  const auto waiter = waiting_.emplace(run_id);
  // One condition variable serves all runs, so a wake-up may concern another run; the predicate
  // looks for this run's id again each time.
  settled_.wait(lock, [&] { return !runs_.contains(run_id); });
  waiting_.erase(waiter);
}

std::size_t WriterMergesInFlight::waiting(std::string_view run_id) {
  const std::lock_guard lock(mutex_);
  return waiting_.count(run_id);
}

void WriterMergesInFlight::finish(const std::string& run_id) {
  {
    const std::lock_guard lock(mutex_);
    if (const auto found = runs_.find(run_id); found != runs_.end()) runs_.erase(found);
  }
  settled_.notify_all();
}

Result<void> MergeWait::yield(std::string_view run_id) {
  // This record, not the error returned below, is what makes once_merges_settle wait and retry, so
  // the error's text and kind carry no meaning for it.
  yielded_to_.emplace(run_id);
  return fail(AppError::database("the run's writer merge is in flight"));
}

Result<void> MergeWait::yield_to_merge(std::string_view run_id) {
  if (!merges_.contains(run_id)) return {};
  return yield(run_id);
}

Result<WriterMergesInFlight::Mark> MergeWait::mark_merge(std::string_view run_id) {
  if (auto mark = merges_.begin(run_id)) return std::move(*mark);
  return fail(yield(run_id).error());
}

}  // namespace qz::orchestration
