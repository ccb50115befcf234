#pragma once
// Whether a gate effect (a command or a review execution) may be reserved,
// dispatched or recorded now: the run is running, the attempt is the step's
// current one and active, and in a schema-version-2 run the attempt passed
// its budget admission and the run has not reached its duration deadline.
// Reads only, on the caller's connection inside its transaction.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "core/time/clock.hpp"

namespace qz::storage {
class Connection;
}

namespace qz::orchestration {

// The run's duration deadline (milliseconds since the Unix epoch) when its
// budget sets one. A deadline equal to the current time has passed.
Result<std::optional<std::int64_t>> admit_command_gate(storage::Connection& connection, std::string_view run_id,
                                                       std::string_view step_id, std::int64_t attempt,
                                                       const time::Clock& clock = time::system_clock());

}  // namespace qz::orchestration
