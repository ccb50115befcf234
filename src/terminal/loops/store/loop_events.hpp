#pragma once
// The local log of product-loop milestones. A project is named only by the
// caller's keyed hash, never by its path. The latest project week of a hash
// is `latest_loop_week` (loop_runs).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::terminal {

struct LoopEventRow {
  std::string id;
  std::string event;
  std::string recorded_at;  // RFC 3339 with +00:00: sorts in time order
  std::optional<std::string> project_id_hash{};
  std::optional<std::string> shell{};
  std::optional<std::int64_t> duration_s{};
  std::optional<std::string> week{};
  std::optional<std::string> kind{};
  friend bool operator==(const LoopEventRow&, const LoopEventRow&) = default;
};

// Oldest first. "Prepare loop_events: ", "Query loop_events: ",
// "loop_events row: " + error.
Result<std::vector<LoopEventRow>> list_loop_event_rows(storage::Database& database);
// A plain insert: an existing id fails. "Insert loop_events: " + error.
Result<void> insert_loop_event(storage::Database& database, const LoopEventRow& event);

}  // namespace qz::terminal

template <>
struct qz::json::RecordTraits<qz::terminal::LoopEventRow> {
  using R = terminal::LoopEventRow;
  static constexpr std::string_view name = "LoopEventRow";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("event", &R::event), field("recordedAt", &R::recorded_at),
                      field("projectIdHash", &R::project_id_hash), field("shell", &R::shell),
                      field("durationS", &R::duration_s), field("week", &R::week), field("kind", &R::kind));
};
