#pragma once
// The `input` of the merge of a writer step: which attempt's branch goes into
// which target, at the exact commits the caller saw, and what the writer
// reported. The array form is in field order, at least the seven required
// fields; an absent output is null and absent token counts are 0 (a null
// count is refused).

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.hpp"
#include "core/json/value.hpp"

namespace qz::orchestration {

struct OrchestrationMergeStepInput {
  std::string run_id;
  std::string step_id;
  std::int64_t attempt = 0;
  std::string branch;
  std::string expected_target;
  std::string expected_source_sha;
  std::string expected_target_sha;
  json::Value output = nullptr;
  std::optional<double> cost_usd = std::nullopt;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
};

}  // namespace qz::orchestration

namespace qz::json {

template <>
struct RecordTraits<orchestration::OrchestrationMergeStepInput> {
  using R = orchestration::OrchestrationMergeStepInput;
  static constexpr std::string_view name = "OrchestrationMergeStepInput";
  static constexpr auto fields = std::make_tuple(
      field("runId", &R::run_id), field("stepId", &R::step_id), field("attempt", &R::attempt),
      field("branch", &R::branch), field("expectedTarget", &R::expected_target),
      field("expectedSourceSha", &R::expected_source_sha), field("expectedTargetSha", &R::expected_target_sha),
      field("output", &R::output).with_default(), field("costUsd", &R::cost_usd).with_default(),
      field("inputTokens", &R::input_tokens).with_default(), field("outputTokens", &R::output_tokens).with_default());
};

}  // namespace qz::json
