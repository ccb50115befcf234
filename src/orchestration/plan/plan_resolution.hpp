#pragma once
// resolve_plan_v2: whether a compiled version 2 plan may start a run. It
// binds the plan to the start request (definition, objective, project, base
// commit, policy, budget), derives again from the embedded definition
// snapshot every value the compiler produced (resolved nodes, policy,
// retries, time-outs, routes, dependency lists, waves, estimate) and accepts
// the document only when each one matches exactly. It never repairs or
// defaults anything and stores nothing: a refusal is the invalid-request
// error of the first failed rule ("Invalid orchestration request: " + its
// message). Pure apart from reading the agent registry's capabilities; runs
// on any thread.

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/app_error.hpp"
#include "core/result.hpp"

namespace qz::orchestration::plan {

// The fields of a run start request that the resolution reads.
struct PlanResolutionRequest {
  std::optional<std::string> definition_id;
  std::string objective;
  std::optional<std::string> base_sha;
  json::Value plan;
  json::Value policy;
  json::Value budget;
};

// `project_path` is the request's project path, trimmed by the caller.
Result<void> resolve_plan_v2(const PlanResolutionRequest& request, std::string_view project_path);

}  // namespace qz::orchestration::plan
