#pragma once
// OrchestrationCommandGateResult: what one command gate ended with, stored
// as compact JSON text in its durable execution row and answered to a
// repeated request from there. Decoded as a record of eight fields in this
// order (an object by key, extra keys ignored; or an array in field order);
// only exitCode may be missing.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.hpp"

namespace qz::orchestration {

struct OrchestrationCommandGateResult {
  std::string execution_id;
  bool success = false;
  std::optional<std::int32_t> exit_code;  // none when no process exit was obtained
  std::string stdout_text;
  std::string stderr_text;
  std::uint64_t duration_ms = 0;
  bool timed_out = false;
  bool cancelled = false;

  friend bool operator==(const OrchestrationCommandGateResult&, const OrchestrationCommandGateResult&) = default;
};

}  // namespace qz::orchestration

namespace qz::json {

template <>
struct RecordTraits<orchestration::OrchestrationCommandGateResult> {
  using R = orchestration::OrchestrationCommandGateResult;
  static constexpr std::string_view name = "OrchestrationCommandGateResult";
  static constexpr auto fields = std::make_tuple(field("executionId", &R::execution_id), field("success", &R::success),
                                                 field("exitCode", &R::exit_code), field("stdout", &R::stdout_text),
                                                 field("stderr", &R::stderr_text), field("durationMs", &R::duration_ms),
                                                 field("timedOut", &R::timed_out), field("cancelled", &R::cancelled));
};

}  // namespace qz::json
