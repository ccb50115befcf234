#pragma once
// A project's monitor configuration and its log sources, as monitor_save_config
// answers with them ({"config": ..., "sources": [...]}).

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/record.hpp"

namespace qz::monitor {

struct MonitorConfig {
  std::string project_path;
  bool enabled = false;
  std::string git_repo_url;
  std::string report_branch;
  std::string triage_provider;
  std::string triage_model;
  std::string investigate_agent_id;
  std::string investigate_model;
  std::string investigate_effort;
  std::string schedule_time;
  bool auto_investigate = false;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

struct MonitorSource {
  std::string id;
  std::string project_path;
  std::string environment;
  std::string source_type;
  std::string label;
  std::string config_json;
  std::string secret_ref;  // entry in monitor-secrets.json; empty without a secret
  bool has_secret = false;
  std::string env_url;
  bool enabled = false;
  std::string error_patterns;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

struct MonitorSaveResult {
  MonitorConfig config;
  std::vector<MonitorSource> sources;
};

}  // namespace qz::monitor

namespace qz::json {

template <>
struct RecordTraits<monitor::MonitorConfig> {
  using R = monitor::MonitorConfig;
  static constexpr std::string_view name = "MonitorConfig";
  static constexpr auto fields = std::make_tuple(
      field("projectPath", &R::project_path), field("enabled", &R::enabled), field("gitRepoUrl", &R::git_repo_url),
      field("reportBranch", &R::report_branch), field("triageProvider", &R::triage_provider),
      field("triageModel", &R::triage_model), field("investigateAgentId", &R::investigate_agent_id),
      field("investigateModel", &R::investigate_model), field("investigateEffort", &R::investigate_effort),
      field("scheduleTime", &R::schedule_time), field("autoInvestigate", &R::auto_investigate),
      field("createdAt", &R::created_at), field("updatedAt", &R::updated_at));
};

template <>
struct RecordTraits<monitor::MonitorSource> {
  using R = monitor::MonitorSource;
  static constexpr std::string_view name = "MonitorSource";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("projectPath", &R::project_path), field("environment", &R::environment),
      field("sourceType", &R::source_type), field("label", &R::label), field("configJson", &R::config_json),
      field("secretRef", &R::secret_ref), field("hasSecret", &R::has_secret), field("envUrl", &R::env_url),
      field("enabled", &R::enabled), field("errorPatterns", &R::error_patterns), field("createdAt", &R::created_at),
      field("updatedAt", &R::updated_at));
};

template <>
struct RecordTraits<monitor::MonitorSaveResult> {
  using R = monitor::MonitorSaveResult;
  static constexpr std::string_view name = "MonitorSaveResult";
  static constexpr auto fields = std::make_tuple(field("config", &R::config), field("sources", &R::sources));
};

}  // namespace qz::json
