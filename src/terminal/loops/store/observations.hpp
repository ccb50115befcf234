#pragma once
// The interface's per-project observations: stored and listed as given (the
// texts are not interpreted). A save replaces the whole row of its id: the
// table has no child rows, so replacement loses nothing.

#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::terminal {

struct RirudUviObservationRow {
  std::string id;
  std::string project_path;
  std::string text;
  std::string category;
  std::string created_at;
  std::string last_referenced_at;
  friend bool operator==(const RirudUviObservationRow&, const RirudUviObservationRow&) = default;
};

// The 50 most recently referenced of the project. "Prepare failed: ",
// "Query failed: ", "Row error: " + error.
Result<std::vector<RirudUviObservationRow>> list_rirud_uvi_observations(storage::Database& database,
                                                                        std::string_view project_path);
// "Insert observation failed: " + error.
Result<void> save_rirud_uvi_observation(storage::Database& database, const RirudUviObservationRow& observation);
// "Delete observation failed: " + error; an unknown id succeeds.
Result<void> delete_rirud_uvi_observation(storage::Database& database, std::string_view id);

}  // namespace qz::terminal

template <>
struct qz::json::RecordTraits<qz::terminal::RirudUviObservationRow> {
  using R = terminal::RirudUviObservationRow;
  static constexpr std::string_view name = "RirudUviObservationRow";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("projectPath", &R::project_path), field("text", &R::text),
                      field("category", &R::category), field("createdAt", &R::created_at),
                      field("lastReferencedAt", &R::last_referenced_at));
};
