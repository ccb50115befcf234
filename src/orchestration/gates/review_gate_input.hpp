#pragma once
// The request of a private review gate: which writer attempt of which run is
// reviewed by which gate of the frozen plan, against which exact commits, and
// for how long. Every check of the review (target, branches, merge base,
// prompt) reads the same record.

#include <cstdint>
#include <string>

#include "core/json/record.hpp"

namespace qz::orchestration {

struct OrchestrationReviewGateInput {
  std::string run_id;
  std::string step_id;  // the writer step's node id
  std::int64_t attempt = 0;
  std::string gate_id;  // the review gate's node id in the frozen plan
  std::string source_sha;
  std::string target_sha;
  std::string target_branch;  // without refs/heads/
  std::uint64_t timeout_ms = 0;
};

}  // namespace qz::orchestration

namespace qz::json {

template <>
struct RecordTraits<orchestration::OrchestrationReviewGateInput> {
  using R = orchestration::OrchestrationReviewGateInput;
  static constexpr std::string_view name = "OrchestrationReviewGateInput";
  static constexpr auto fields =
      std::make_tuple(field("runId", &R::run_id), field("stepId", &R::step_id), field("attempt", &R::attempt),
                      field("gateId", &R::gate_id), field("sourceSha", &R::source_sha),
                      field("targetSha", &R::target_sha), field("targetBranch", &R::target_branch),
                      field("timeoutMs", &R::timeout_ms));
};

}  // namespace qz::json
