#pragma once
// The details object of team_stop_all's event.

#include <cstdint>

#include "core/json/json_error.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::team {

// {"cancellationEpoch": <epoch>, "activeTurns": <active turns as JSON>}; when
// the active turns could not be turned into JSON an empty array stands in and
// the stop goes on.
json::Value stop_all_details(std::uint64_t cancellation_epoch,
                             const Result<json::Value, json::JsonError>& active_turns_json);

}  // namespace qz::team
