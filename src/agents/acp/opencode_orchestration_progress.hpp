#pragma once
// The progress of an OpenCode orchestration turn, shown to the interface as
// "opencode-orchestration-progress": one event per chat event worth telling
// ("started", "text", "thinking", "tool", "finished"), and exactly one
// "finished" per run however many sides reach its end (the run's
// end-reported flag decides). A failed emit is ignored. Callable from any
// thread.

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents::acp {

inline constexpr std::string_view kOpenCodeOrchestrationProgressEvent = "opencode-orchestration-progress";

struct OpenCodeOrchestrationProgress {
  std::string run_id;
  std::string event_type;
  std::string message;
  std::optional<std::string> session_id;
  // The turn's cost so far when above 0, else none.
  std::optional<double> cost_usd;
};

// The progress for one chat event (by its "type"), with `cost_usd` when above
// 0; none for the kinds not told and for empty text or thinking deltas.
[[nodiscard]] std::optional<OpenCodeOrchestrationProgress> progress_for_event(std::string_view run_id,
                                                                             std::string_view session_id,
                                                                             double cost_usd,
                                                                             const json::Value& event);

void emit_orchestration_progress(const shell::ApplicationHandle& app, const OpenCodeOrchestrationProgress& progress);

// A "finished" event, emitted unconditionally: for the paths that alone can
// end a run.
void emit_orchestration_progress_finished(const shell::ApplicationHandle& app, std::string_view run_id,
                                          std::string_view session_id, std::string_view message,
                                          std::optional<double> cost_usd);

// Sets the run's end-reported flag; only the caller that set it emits its
// "finished" event (`progress`), everyone after it drops theirs. True when
// this call emitted.
bool emit_finished_once(std::atomic<bool>& end_reported, const shell::ApplicationHandle& app,
                        const OpenCodeOrchestrationProgress& progress);

}  // namespace qz::agents::acp

namespace qz::json {
template <>
struct RecordTraits<agents::acp::OpenCodeOrchestrationProgress> {
  using R = agents::acp::OpenCodeOrchestrationProgress;
  static constexpr std::string_view name = "OpenCodeOrchestrationProgress";
  static constexpr auto fields =
      std::make_tuple(field("runId", &R::run_id), field("eventType", &R::event_type), field("message", &R::message),
                      field("sessionId", &R::session_id), field("costUsd", &R::cost_usd));
};
}  // namespace qz::json
