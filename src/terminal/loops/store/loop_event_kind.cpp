/*
 * Turns a milestone kind and its details into one loop_events row. The enum insert builds the row
 * here and hands it to the row-level overload, so the SQL stays in one place. Callers receive
 * plain error text instead of the store's error type.
 */
#include "terminal/loops/store/loop_event_kind.hpp"

#include <array>

#include "core/app_error.hpp"
#include "core/ids/ids.hpp"
#include "core/time/time_text.hpp"
#include "terminal/loops/store/loop_events.hpp"

namespace qz::terminal {

std::string_view loop_event_kind_text(LoopEventKind kind) {
  // Indexed by the enum's value, so the order must match LoopEventKind: kSpecSaved is 6 and picks
  // "spec_saved".
  static constexpr std::array<std::string_view, 10> kTexts = {
      "project_opened",  "first_feature_started", "first_feature_completed", "session_returned",
      "recall_offered",  "recall_accepted",       "spec_saved",              "pairing_started",
      "pairing_succeeded", "remote_approval_resolved",
  };
  return kTexts[static_cast<std::size_t>(kind)];
}

Result<void, std::string> insert_loop_event(storage::Database& database, LoopEventKind kind,
                                            const LoopEventDetails& details, time::TimePoint recorded_at) {
  const LoopEventRow row{
      .id = ids::new_uuid_v4(),
      .event = std::string(loop_event_kind_text(kind)),
      .recorded_at = time::rfc3339(recorded_at, time::Fraction::kAuto, time::Offset::kNumericOffset),
      .project_id_hash = details.project_id_hash,
      .shell = details.shell,
      .duration_s = details.duration_s,
      .week = details.week,
      .kind = details.kind,
  };
  // Overload resolution picks the row version here, since the arguments are a database and a
  // LoopEventRow.
  auto inserted = insert_loop_event(database, row);
  if (!inserted.has_value()) return fail(inserted.error().display());
  return {};
}

}  // namespace qz::terminal
