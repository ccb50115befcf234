#pragma once
// Named, reusable plans, kept for one project or offered in every project.
// A run keeps its own copy of the plan, so a definition may be edited or
// deleted while runs made from it go on (deleting one clears their
// reference to it and nothing else). The version counts the saves and is
// kept by the database alone: every save of an id succeeds and the last one
// wins. No explicit transaction: each write is one statement, and a save's
// read-back runs under the same lock.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "orchestration/records/stored_records.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

struct SaveOrchestrationDefinitionInput {
  std::optional<std::string> id;  // blank or absent: a new random id
  std::optional<std::string> project_path;
  std::string name;
  std::string description;
  json::Value plan;
};

// Matched exactly; an unknown id is absence, not a failure.
Result<std::optional<OrchestrationDefinition>> get_orchestration_definition(storage::Database& database,
                                                                            std::string_view id);
// With a project: those offered everywhere and the project's own (exact
// text). Newest save first, then by name without regard to ASCII case.
Result<std::vector<OrchestrationDefinition>> list_orchestration_definitions(
    storage::Database& database, const std::optional<std::string>& project_path);
// The stored row, read back: version 1 on the first save, one more on each
// later save of the id, created_at kept.
Result<OrchestrationDefinition> save_orchestration_definition(storage::Database& database,
                                                              const SaveOrchestrationDefinitionInput& input,
                                                              const time::Clock& clock = time::system_clock());
// False when no definition had the id.
Result<bool> delete_orchestration_definition(storage::Database& database, std::string_view id);

}  // namespace qz::orchestration

namespace qz::json {

// The command's `input`: `description` defaults to the empty string (null is
// refused), `plan` is any JSON value.
template <>
struct RecordTraits<orchestration::SaveOrchestrationDefinitionInput> {
  using R = orchestration::SaveOrchestrationDefinitionInput;
  static constexpr std::string_view name = "SaveOrchestrationDefinitionInput";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("projectPath", &R::project_path), field("name", &R::name),
                      field("description", &R::description).with_default(), field("plan", &R::plan));
};

}  // namespace qz::json
