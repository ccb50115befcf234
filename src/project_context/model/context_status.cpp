/*
 * Turns the index status types into the words and JSON objects that describe them. Each enum value
 * serves as an index into a table of words, so the tables must follow the declared order of the
 * enumerators. The JSON builders take their state, stage, capability and completion texts from
 * these functions, so a changed word changes the JSON as well.
 */
#include "project_context/model/context_status.hpp"

namespace qz::project_context {

std::string_view index_state_word(IndexState state) {
  static constexpr std::array<std::string_view, 7> kWords = {"off",     "building", "ready",      "updating",
                                                             "partial", "stale",    "unavailable"};
  // The value 2 gives "ready". A value past the end makes at() throw std::out_of_range instead of
  // reading beyond the table. The returned view points at a string literal and stays valid after
  // the call.
  return kWords.at(static_cast<std::size_t>(state));
}

std::string_view index_stage_word(IndexStage stage) {
  static constexpr std::array<std::string_view, 8> kWords = {"not_started", "identity", "relations",      "git",
                                                             "curated",     "static",   "reconciliation", "complete"};
  // A new stage needs its word at the matching position and a larger array size;
  // status_event_to_json also sends this position as a number.
  return kWords.at(static_cast<std::size_t>(stage));
}

std::string_view capability_word(SourceCapability capability) {
  static constexpr std::array<std::string_view, 4> kWords = {"generic", "syntax", "semantic", "curated"};
  // Indexed by position as above, so 0 gives "generic" and 3 gives "curated".
  return kWords.at(static_cast<std::size_t>(capability));
}

std::string_view completion_word(SourceCompletion completion) {
  static constexpr std::array<std::string_view, 4> kWords = {"complete", "partial", "unavailable", "unsupported"};
  // Completion is reported apart from the healthy flag, so neither can be worked out from the
  // other in the JSON.
  return kWords.at(static_cast<std::size_t>(completion));
}

json::Value source_status_to_json(const SourceStatus& source) {
  return json::Value(json::Object{{"id", json::Value(source.id)},
                                  {"healthy", json::Value(source.healthy)},
                                  {"capability", json::Value(capability_word(source.capability))},
                                  {"completion", json::Value(completion_word(source.completion))},
                                  {"lastRunAt", optional_text(source.last_run_at)},
                                  {"message", optional_text(source.message)}});
}

json::Value coverage_to_json(const ContextCoverage& coverage) {
  // The field names are camel case in the JSON, as in "agentObservations", while the struct
  // members use underscores.
  return json::Value(json::Object{{"generic", json::Value(coverage.generic)},
                                  {"syntax", json::Value(coverage.syntax)},
                                  {"semantic", json::Value(coverage.semantic)},
                                  {"git", json::Value(coverage.git)},
                                  {"documentation", json::Value(coverage.documentation)},
                                  {"recall", json::Value(coverage.recall)},
                                  {"agentObservations", json::Value(coverage.agent_observations)}});
}

json::Value status_event_to_json(const ContextStatusEvent& event) {
  // The stage goes out both as a word and as its zero-based number, so "git" comes with a
  // stageIndex of 3. The lastErrorClass key is present even without an error, then holding a
  // default-constructed value.
  return json::Value(json::Object{
      {"projectKey", json::Value(event.project_key)},
      {"workspaceKey", json::Value(event.workspace_key)},
      {"jobId", optional_text(event.job_id)},
      {"state", json::Value(index_state_word(event.state))},
      {"stage", json::Value(index_stage_word(event.stage))},
      {"stageIndex", json::Value(static_cast<std::uint32_t>(event.stage))},
      {"stageCount", json::Value(kIndexStageCount)},
      {"indexedFiles", json::Value(event.indexed_files)},
      {"claimCount", json::Value(event.claim_count)},
      {"lastErrorClass",
       event.last_error_class ? json::Value(kind_code(*event.last_error_class)) : json::Value()},
  });
}

}  // namespace qz::project_context
