#pragma once
// Recording one product-loop milestone: its kind named, a fresh id and the
// time written as text, then the row inserted.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/enum_codec.hpp"
#include "core/result.hpp"
#include "core/time/clock.hpp"

namespace qz::storage {
class Database;
}

namespace qz::terminal {

enum class LoopEventKind : std::uint8_t {
  kProjectOpened,
  kFirstFeatureStarted,
  kFirstFeatureCompleted,
  kSessionReturned,
  kRecallOffered,
  kRecallAccepted,
  kSpecSaved,
  kPairingStarted,
  kPairingSucceeded,
  kRemoteApprovalResolved,
};

// "project_opened", "first_feature_started", ... "remote_approval_resolved".
[[nodiscard]] std::string_view loop_event_kind_text(LoopEventKind kind);

struct LoopEventDetails {
  std::optional<std::string> project_id_hash{};  // absent for events of no project
  std::optional<std::string> shell{};
  std::optional<std::int64_t> duration_s{};
  std::optional<std::string> week{};
  std::optional<std::string> kind{};
};

// Inserts the row with a new version 4 id and `recorded_at` as RFC 3339
// with the fewest fraction digits that keep it (none, 3, 6 or 9) and
// "+00:00". Failure: the error's display text ("Database error: Insert
// loop_events: ...").
Result<void, std::string> insert_loop_event(storage::Database& database, LoopEventKind kind,
                                            const LoopEventDetails& details, time::TimePoint recorded_at);

}  // namespace qz::terminal

// The names as the interface sends them; any other text is refused.
template <>
struct qz::json::EnumTraits<qz::terminal::LoopEventKind> {
  using K = terminal::LoopEventKind;
  static constexpr auto names = std::to_array<EnumName<K>>({
      {K::kProjectOpened, "project_opened"},
      {K::kFirstFeatureStarted, "first_feature_started"},
      {K::kFirstFeatureCompleted, "first_feature_completed"},
      {K::kSessionReturned, "session_returned"},
      {K::kRecallOffered, "recall_offered"},
      {K::kRecallAccepted, "recall_accepted"},
      {K::kSpecSaved, "spec_saved"},
      {K::kPairingStarted, "pairing_started"},
      {K::kPairingSucceeded, "pairing_succeeded"},
      {K::kRemoteApprovalResolved, "remote_approval_resolved"},
  });
};
