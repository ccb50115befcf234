#pragma once
// A project's implementation guide: one opaque JSON document per project,
// kept in the main database and never looked inside. Saving replaces the
// project's guide; loading answers the latest one. Failures are the
// commands' prefixes followed by the database error's display text.
// Synchronous: callers run them on the blocking pool.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::scaffold {

struct ImplementationGuide {
  std::string id;
  std::string data_json;
  friend bool operator==(const ImplementationGuide&, const ImplementationGuide&) = default;
};

// Answers the new guide's id, "guide-<ms>".
[[nodiscard]] Result<std::string, std::string> save_guide(storage::Database& database, const std::string& project_path,
                                                          const std::string& data_json, std::int64_t now_ms);
[[nodiscard]] Result<std::optional<ImplementationGuide>, std::string> load_guide(storage::Database& database,
                                                                                 const std::string& project_path);
// An unknown id is refused: the guide may have been saved again under a new
// id, and its edits would be lost without a word.
[[nodiscard]] Result<void, std::string> update_guide_data(storage::Database& database, const std::string& guide_id,
                                                          const std::string& data_json);
[[nodiscard]] Result<void, std::string> delete_guide(storage::Database& database, const std::string& guide_id);
[[nodiscard]] Result<void, std::string> delete_guides_for_project(storage::Database& database,
                                                                  const std::string& project_path);

}  // namespace qz::scaffold

template <>
struct qz::json::RecordTraits<qz::scaffold::ImplementationGuide> {
  using R = scaffold::ImplementationGuide;
  static constexpr std::string_view name = "ImplementationGuide";
  static constexpr auto fields = std::make_tuple(field("id", &R::id), field("dataJson", &R::data_json));
};
