/*
 * Encodes a run event as JSON text and passes it to the application handle under kRunEventName; a
 * batch takes the same path one event at a time.
 */
#include "orchestration/records/run_event_emit.hpp"

#include <exception>
#include <string>

#include "core/json/codec.hpp"
#include "core/log/log.hpp"

namespace qz::orchestration {
namespace {

constexpr std::string_view kLogTarget = "quillarbor_lib::commands::orchestration";

}  // namespace

void emit_run_event_to_ui(const shell::ApplicationHandle& app, const OrchestrationEvent& event) {
  std::string payload;
  try {
    payload = json::encode_text(event);
  } catch (const std::exception& error) {
    QZ_LOG_WARN(kLogTarget, "[orchestration {}] emit seq {} failed: {}", event.run_id, event.seq, error.what());
    // Drops this event alone: nothing is emitted without a payload, and a batch goes on with its
    // next event.
    return;
  }
  app.emit_json(kRunEventName, payload);
}

void emit_run_events_to_ui(const shell::ApplicationHandle& app, std::span<const OrchestrationEvent> events) {
  for (const auto& event : events) emit_run_event_to_ui(app, event);
}

}  // namespace qz::orchestration
