#pragma once
// Completion of the running attempt of a read-only agent task of a
// schema-version-2 run, on the word of the session that ran it but with
// the values of the backend's attestation of its terminal only: what the
// request says about output and usage is checked for form and then not
// used. Writers never complete here (only inside the merge fence), nor does
// any other kind of node. Asked again for an attempt that completed this
// way, it returns the stored attempt and appends nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "orchestration/terminal/backend_step_transitions.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

struct CompleteV2AgentTaskInput {
  std::string run_id;
  std::string step_id;
  std::int64_t attempt = 0;
  std::string session_id;
  json::Value output;
  std::optional<double> cost_usd;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
};

// Takes the database lock and its immediate transaction. Returns the attempt
// and the events appended ("step.agent_completed", then
// "step.status_changed"; none on a replay) for publishing after the commit.
Result<TransitionedAttempt> complete_v2_agent_task(storage::Database& database, const CompleteV2AgentTaskInput& request,
                                                   const time::Clock& clock = time::system_clock());

}  // namespace qz::orchestration
