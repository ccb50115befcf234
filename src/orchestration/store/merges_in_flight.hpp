#pragma once
// The runs whose writer merge is under way right now, from the transaction
// that records its intent to the one that records its outcome, Git between
// them. The database lock is not held across Git, so the store's status
// changes of such a run, the terminal resolution of its merging attempt, the
// usage and budget terminalizations of the run and a second merge of it meet
// the mark inside their own transaction, let that transaction go, wait
// until the merge has settled, and run again on what it left.
// Lock order: the set's mutex is a leaf held for a set operation; a waiter
// holds neither it nor the database lock while it waits. What its caller
// holds (the run's lifecycle lock, its fence, a session's turn lock) may stay
// held: the saga takes none of them.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/result.hpp"

namespace qz::orchestration {

class WriterMergesInFlight {
 public:
  // The run's mark, held by its merge until the mark is destroyed; the
  // waiters wake then.
  class Mark {
   public:
    Mark(Mark&& other) noexcept
        : merges_(std::exchange(other.merges_, nullptr)), run_id_(std::move(other.run_id_)) {}
    Mark& operator=(Mark&& other) noexcept;
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;
    ~Mark();

   private:
    friend class WriterMergesInFlight;
    Mark(WriterMergesInFlight* merges, std::string run_id) : merges_(merges), run_id_(std::move(run_id)) {}
    WriterMergesInFlight* merges_;
    std::string run_id_;
  };

  // Nothing when the run already has a merge in flight.
  [[nodiscard]] std::optional<Mark> begin(std::string_view run_id);
  [[nodiscard]] bool contains(std::string_view run_id);
  // Returns once the run has no merge in flight. Blocking: call with no lock
  // held, never under the database lock.
  void wait_until_settled(std::string_view run_id);
  // For tests: how many calls wait for the run's merge right now.
  [[nodiscard]] std::size_t waiting(std::string_view run_id);

 private:
  void finish(const std::string& run_id);

  std::mutex mutex_;
  std::condition_variable settled_;
  std::set<std::string, std::less<>> runs_;
  std::multiset<std::string, std::less<>> waiting_;
};

// One store operation's meeting with a run's merge in flight, handed to its
// transaction.
class MergeWait {
 public:
  explicit MergeWait(WriterMergesInFlight& merges) : merges_(merges) {}

  // A failure that rolls the transaction back (and is never shown) when the
  // run has a merge in flight; the operation then runs again once it settled.
  Result<void> yield_to_merge(std::string_view run_id);
  // The run's mark for a merge, or the same failure when another merge of
  // the run is in flight.
  Result<WriterMergesInFlight::Mark> mark_merge(std::string_view run_id);

  [[nodiscard]] const std::optional<std::string>& yielded_to() const { return yielded_to_; }

 private:
  Result<void> yield(std::string_view run_id);

  WriterMergesInFlight& merges_;
  std::optional<std::string> yielded_to_;
};

// Runs `operation(MergeWait&)`, a whole store operation that takes and lets
// go the database lock, until it runs without meeting a merge in flight;
// between two runs it waits for that merge with nothing held.
template <class F>
auto once_merges_settle(WriterMergesInFlight& merges, F&& operation) -> std::invoke_result_t<F&, MergeWait&> {
  for (;;) {
    MergeWait wait(merges);
    auto result = std::invoke(operation, wait);
    if (!wait.yielded_to()) return result;
    merges.wait_until_settled(*wait.yielded_to());
  }
}

}  // namespace qz::orchestration
