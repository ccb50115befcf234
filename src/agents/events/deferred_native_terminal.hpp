#pragma once
// The deferred delivery of a managed session's terminal event. The interface
// must not see the event that ends a managed turn before the orchestration
// has durably recorded the step's terminal state and published the run events
// that follow from it. So the agent-event emitter, instead of sending such an
// event, hands it to this task, which:
//   1. has the orchestration terminalize the session (AppState's
//      orchestration session registry), yielding the run events;
//   2. emits each of them as "orchestration-run-event", in order;
//   3. only then delivers the held event: to the session's live event
//      channel when one takes it, otherwise to the interface under its own
//      event name.
// A failed terminalization drops the held event: the interface sees neither
// run events nor the terminal event. A failed emit of one run event is logged
// and does not stop the others or the held event.
//
// One task per held event; it reports only through the log
// (quillarbor_lib::agents) and the emitter does not wait for it. No lock is
// held across an emit.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <string>

#include "agents/events/orchestration_sessions.hpp"
#include "core/json/value.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents {

inline constexpr std::string_view kOrchestrationRunEvent = "orchestration-run-event";

struct HeldNativeTerminal {
  shell::ApplicationHandle app;
  NativeTerminalAttestation attestation;
  // Labels every message as "[orchestration <session id>]".
  std::string session_id;
  // The interface event the held event was to be sent as.
  std::string event_name;
  json::Value held_event;
};

boost::asio::awaitable<void> deliver_deferred_native_terminal(HeldNativeTerminal held);

// Starts deliver_deferred_native_terminal on its own; the event counts as
// handled from here on.
void spawn_deferred_native_terminal(const boost::asio::any_io_executor& executor, HeldNativeTerminal held);

}  // namespace qz::agents
