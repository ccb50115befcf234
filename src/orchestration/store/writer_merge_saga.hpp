#pragma once
// A writer attempt's branch merged into its target exactly once, even when
// the process dies half-way: the merge intent (with the writer's staged
// completion) is committed first, Git runs second, the outcome is recorded
// third; a later call with the same request finds the intent and returns the
// recorded outcome, or finishes the interrupted merge.
//
// The database lock is never held across Git: a short transaction marks the
// run's merge in flight and commits the intent, a second re-checks the fence,
// Git then runs under the repository's own mutex alone, and a last
// transaction re-reads the attempt and records the outcome; the mark goes
// only then, so what waited for it acts on the settled step. A second merge
// of the run waits for the first in the same way. A failure after Git leaves
// the intent for the replay. Blocking: call from the blocking pool.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "git/records/git_op_error.hpp"
#include "git/records/git_op_result.hpp"
#include "orchestration/records/run_events.hpp"
#include "orchestration/store/merges_in_flight.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

// What the writer reported, staged on its attempt with the intent.
struct WriterCompletion {
  json::Value output;
  std::optional<double> cost_usd;  // absent when unknown
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
};

struct WriterMergeRequest {
  std::string run_id;
  std::string step_id;
  std::int64_t attempt = 0;
  std::string branch;
  std::string expected_target;
  std::string expected_source_sha;
  std::string expected_target_sha;
  std::optional<WriterCompletion> completion;  // nothing to stage when absent
  // Stage instead what the writer's closed session attested (its own usage
  // and the usage of the completed reviews of exactly this merge), read in
  // the intent's transaction; `completion` is then not used.
  bool completion_from_attestation = false;
};

struct WriterMergeOutcome {
  git::GitOpResult result;
  std::vector<OrchestrationEvent> events;  // appended by this call, in order
};

// An orchestration error, or Git's own failure passed on unchanged.
using WriterMergeFailure = std::variant<AppError, git::GitOpError>;

Result<WriterMergeOutcome, WriterMergeFailure> run_writer_merge_saga(storage::Database& database,
                                                                     WriterMergesInFlight& merges,
                                                                     const WriterMergeRequest& request,
                                                                     const time::Clock& clock = time::system_clock());

// The commit message of a fresh writer merge, with its three trailers.
[[nodiscard]] std::string writer_merge_commit_message(const WriterMergeRequest& request);

}  // namespace qz::orchestration
