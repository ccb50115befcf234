#pragma once
// Tells the interface about a run event once the transaction that appended
// it has committed: the window event "orchestration-run-event" to every
// window, with the event's JSON form. Never fails its caller; a failed
// emission is logged as a warning.

#include <span>

#include "orchestration/records/run_events.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::orchestration {

inline constexpr std::string_view kRunEventName = "orchestration-run-event";

void emit_run_event_to_ui(const shell::ApplicationHandle& app, const OrchestrationEvent& event);
// In the given (seq) order.
void emit_run_events_to_ui(const shell::ApplicationHandle& app, std::span<const OrchestrationEvent> events);

}  // namespace qz::orchestration
