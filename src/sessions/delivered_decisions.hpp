#pragma once
// DeliveredDecisions: the answers already delivered for tool approvals and
// questions, by request id, so that a repeated answer is recognised and a
// contradicting one refused. Bounded: the oldest request is forgotten first
// once 2048 are held, so a long-running process does not grow without end.
//
// Lock order: a leaf, held for one lookup or one update.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/json/value.hpp"
#include "core/sync/guarded.hpp"

namespace qz::sessions {

enum class DeliveredDecisionMatch { kAbsent, kSame, kDifferent };

class DeliveredDecisions {
 public:
  static constexpr std::size_t kCapacity = 2048;

  // Same when the stored answer equals `answer` as JSON (object key order
  // ignored; 1 and 1.0 differ).
  [[nodiscard]] DeliveredDecisionMatch check(std::string_view request_id, const json::Value& answer);
  // Stores the answer, replacing an earlier one for the same id.
  void record(std::string_view request_id, json::Value answer);

 private:
  struct Table {
    std::unordered_map<std::string, json::Value> answers;
    std::deque<std::string> arrival;  // request ids, oldest first
  };
  sync::Guarded<Table> table_;
};

}  // namespace qz::sessions
