/*
 * Keeps answers in a map and their ids in an arrival queue, both changed under one lock so that
 * they hold the same ids.
 */
#include "sessions/delivered_decisions.hpp"

#include <algorithm>

namespace qz::sessions {

DeliveredDecisionMatch DeliveredDecisions::check(std::string_view request_id, const json::Value& answer) {
  auto table = table_.lock();
  auto found = table->answers.find(std::string(request_id));
  if (found == table->answers.end()) return DeliveredDecisionMatch::kAbsent;
  return found->second == answer ? DeliveredDecisionMatch::kSame : DeliveredDecisionMatch::kDifferent;
}

void DeliveredDecisions::record(std::string_view request_id, json::Value answer) {
  auto table = table_.lock();
  auto [slot, inserted] = table->answers.insert_or_assign(std::string(request_id), std::move(answer));
  if (!inserted) return;  // keeps its place in the arrival order
  table->arrival.emplace_back(request_id);
  // Only a new id can exceed the limit: the 2049th pushes out the oldest, while replacing an
  // answer returns above and evicts nothing.
  while (table->arrival.size() > kCapacity) {
    table->answers.erase(table->arrival.front());
    table->arrival.pop_front();
  }
}

}  // namespace qz::sessions
