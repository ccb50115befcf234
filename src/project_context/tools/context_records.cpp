#include "project_context/tools/context_records.hpp"

namespace qz::project_context {

namespace {

json::Value error_class_value(const std::optional<ProjectContextErrorKind>& kind) {
  return kind ? json::Value(kind_code(*kind)) : json::Value();
}

json::Value sources_value(const std::vector<SourceStatus>& sources) {
  json::Array array;
  for (const auto& source : sources) array.push_back(source_status_to_json(source));
  return json::Value(std::move(array));
}

json::Value texts_value(const std::vector<std::string>& texts) {
  json::Array array;
  for (const auto& text : texts) array.emplace_back(text);
  return json::Value(std::move(array));
}

json::Value job_value(const RecentJob& job) {
  return json::Value(json::Object{{"jobId", json::Value(job.job_id)},
                                  {"kind", json::Value(job.kind)},
                                  {"startedAt", json::Value(job.started_at)},
                                  {"finishedAt", optional_text(job.finished_at)},
                                  {"outcome", json::Value(job.outcome)},
                                  {"durationMs", json::Value(job.duration_ms)},
                                  {"cancelReason", optional_text(job.cancel_reason)}});
}

}  // namespace

json::Value status_to_json(const ProjectContextStatus& status) {
  return json::Value(json::Object{
      {"projectKey", json::Value(status.project_key)},
      {"workspaceKey", json::Value(status.workspace_key)},
      {"projectPath", json::Value(status.project_path)},
      {"workspacePath", json::Value(status.workspace_path)},
      {"branch", optional_text(status.branch)},
      {"head", optional_text(status.head)},
      {"isGit", json::Value(status.is_git)},
      {"state", json::Value(index_state_word(status.state))},
      {"lastSuccessAt", optional_text(status.last_success_at)},
      {"indexedFiles", json::Value(status.indexed_files)},
      {"claimCount", json::Value(status.claim_count)},
      {"coverage", coverage_to_json(status.coverage)},
      {"sources", sources_value(status.sources)},
      {"degradedSources", texts_value(status.degraded_sources)},
      {"usage30d", json::Value(json::Object{{"packetsCompiled", json::Value(status.usage_30d.packets_compiled)},
                                            {"abstentions", json::Value(status.usage_30d.abstentions)},
                                            {"citationsUsed", json::Value(status.usage_30d.citations_used)}})},
      {"lastErrorClass", error_class_value(status.last_error_class)},
      {"indexGeneration", json::Value(status.index_generation)},
      {"diskBytes", json::Value(status.disk_bytes)},
  });
}

json::Value diagnostics_to_json(const ProjectContextDiagnostics& diagnostics) {
  json::Array jobs;
  for (const auto& job : diagnostics.jobs) jobs.push_back(job_value(job));
  json::Array excluded;
  for (const auto& [name, count] : diagnostics.excluded_counts) {
    excluded.push_back(json::Value(json::Array{json::Value(name), json::Value(count)}));
  }
  return json::Value(json::Object{
      {"databasePath", json::Value(diagnostics.database_path)},
      {"schemaVersion", json::Value(diagnostics.schema_version)},
      {"projectKey", json::Value(diagnostics.project_key)},
      {"workspaceKey", json::Value(diagnostics.workspace_key)},
      {"jobs", json::Value(std::move(jobs))},
      {"sources", sources_value(diagnostics.sources)},
      {"capabilityMode", json::Value(capability_word(diagnostics.capability_mode))},
      {"excludedCounts", json::Value(std::move(excluded))},
      {"lastCompileLatencyMs", json::Value(diagnostics.last_compile_latency_ms)},
      {"lastAbstention", optional_text(diagnostics.last_abstention)},
      {"corruptionHistory", texts_value(diagnostics.corruption_history)},
      {"diskBytes", json::Value(diagnostics.disk_bytes)},
  });
}

}  // namespace qz::project_context
