/*
 * Packs the epoch and the active turns into one JSON object; a failed conversion's error is
 * dropped here, so readers find both keys either way.
 */
#include "team/run/stop_all_details.hpp"

namespace qz::team {

json::Value stop_all_details(std::uint64_t cancellation_epoch,
                             const Result<json::Value, json::JsonError>& active_turns_json) {
  json::Object details;
  details.insert_or_assign("cancellationEpoch", json::Value(cancellation_epoch));
  details.insert_or_assign("activeTurns",
                           active_turns_json.has_value() ? *active_turns_json : json::Value(json::Array{}));
  return json::Value(std::move(details));
}

}  // namespace qz::team
