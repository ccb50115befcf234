#pragma once
// The runs whose writer merge is running Git right now, between the commit
// that re-checked its fence and the transaction that records its outcome.
// The database lock is not held meanwhile, so the store's status changes of
// such a run, and the terminal resolution of its merging attempt, ask here
// first and are refused at once rather than racing the merge. Lock order: a
// leaf (one set operation; nothing else is taken while it is held).

#include <set>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/sync/guarded.hpp"

namespace qz::orchestration {

class WriterMergesInFlight {
 public:
  // False when the run already has one in flight.
  [[nodiscard]] bool begin(std::string_view run_id);
  void finish(std::string_view run_id);
  [[nodiscard]] bool contains(std::string_view run_id);

 private:
  sync::Guarded<std::set<std::string, std::less<>>> runs_;
};

// "A writer merge of run {id} is in progress; retry when it finishes" while
// the run has a merge in flight.
Result<void> refuse_while_merging(WriterMergesInFlight& merges, std::string_view run_id);

}  // namespace qz::orchestration
