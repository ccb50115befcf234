/*
 * Turns each chat payload into progress and, at the first terminal event, into one answer for the
 * waiting side. Outcome and progress are both worked out under the turn lock and acted on after
 * its release.
 */
#include "opencode/orchestration_chat_listener.hpp"

#include <variant>

#include "agents/acp/opencode_orchestration_progress.hpp"
#include "core/json/parse.hpp"

namespace qz::opencode {
namespace orchestration_chat_listener_detail {

void on_chat_event(const OrchestrationChatListenerParts& parts, const std::string& payload) {
  namespace acp = agents::acp;
  auto event = json::parse(payload);
  if (!event) return;
  acp::OpenCodeTurnOutcome outcome;
  std::optional<acp::OpenCodeOrchestrationProgress> progress;
  {
    auto turn = parts.turn->lock();
    if (!turn) return;
    outcome = acp::apply_turn_event(**turn, *event);
    // Computed after the event is applied, so the progress carries the cost with this event
    // included.
    progress = acp::progress_for_event(parts.run_id, parts.session_id, (*turn)->cost_usd, *event);
  }
  if (progress) {
    if (progress->event_type == "finished") {
      (void)acp::emit_finished_once(*parts.finished_emitted, parts.app, *progress);
    } else {
      acp::emit_orchestration_progress(parts.app, *progress);
    }
  }
  // Progress has been told by now, so a "finished" event goes out before the waiting side can wake
  // and return.
  if (std::holds_alternative<acp::opencode_turn::Continue>(outcome)) return;
  std::optional<sync::OneShotSender<OpenCodeTurnCompletion>> sender;
  {
    auto slot = parts.completion->lock();
    if (slot->has_value()) {
      // The sender is moved out and the slot emptied under one lock, so of two terminal events
      // arriving together only one gets to send.
      sender.emplace(std::move(**slot));
      slot->reset();
    }
  }
  if (!sender) return;  // an earlier terminal event already answered
  if (const auto* failed = std::get_if<acp::opencode_turn::Failed>(&outcome)) {
    sender->send(OpenCodeTurnCompletion(fail(failed->message)));
  } else {
    sender->send(OpenCodeTurnCompletion{});
  }
}

}  // namespace orchestration_chat_listener_detail

shell::EventListener orchestration_chat_listener(OrchestrationChatListenerParts parts) {
  // One const instance is shared by all copies of the callback, so they work on the same turn
  // record, flag and slot.
  auto shared = std::make_shared<const OrchestrationChatListenerParts>(std::move(parts));
  return [shared](const std::string& payload) { orchestration_chat_listener_detail::on_chat_event(*shared, payload); };
}

}  // namespace qz::opencode
