#pragma once
// Named, typed references attached to a run, optionally to one step attempt:
// append-only records, each announced by an "artifact.created" event. The
// pre-merge verdicts the merge fence reads come through this same save.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "orchestration/records/run_events.hpp"
#include "orchestration/records/stored_records.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

struct SaveOrchestrationArtifactInput {
  std::optional<std::string> id;  // blank or absent: a new random id
  std::string run_id;
  std::optional<std::string> step_id;  // not checked against the run's steps
  std::optional<std::int64_t> attempt;
  std::string kind;
  std::string name;
  std::string uri;
  std::optional<std::string> sha256;
  json::Value metadata = json::Object{};
};

struct SavedArtifact {
  OrchestrationArtifact artifact;
  OrchestrationEvent event;  // "artifact.created"
};

// A run in any status takes artifacts.
Result<SavedArtifact> save_orchestration_artifact(storage::Database& database,
                                                  const SaveOrchestrationArtifactInput& input,
                                                  const time::Clock& clock = time::system_clock());

// Oldest first, then by id; an unknown run has none.
Result<std::vector<OrchestrationArtifact>> list_orchestration_artifacts(storage::Database& database,
                                                                        std::string_view run_id);

}  // namespace qz::orchestration

namespace qz::json {

// The command's `input`: `uri` defaults to the empty string, `metadata` to an
// empty object (an explicit null stays null); the array form may stop after
// `name`.
template <>
struct RecordTraits<orchestration::SaveOrchestrationArtifactInput> {
  using R = orchestration::SaveOrchestrationArtifactInput;
  static constexpr std::string_view name = "SaveOrchestrationArtifactInput";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("runId", &R::run_id), field("stepId", &R::step_id), field("attempt", &R::attempt),
      field("kind", &R::kind), field("name", &R::name), field("uri", &R::uri).with_default(),
      field("sha256", &R::sha256).with_default(), field("metadata", &R::metadata).with_default());
};

}  // namespace qz::json
