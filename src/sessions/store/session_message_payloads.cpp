/*
 * Converts stored messages to their outgoing shape by moving the strings across and decoding the
 * deliverables JSON, giving one payload per message.
 */
#include "sessions/store/session_message_payloads.hpp"

#include "core/json/codec.hpp"

namespace qz::sessions {

std::vector<SessionMessagePayload> to_session_message_payloads(std::vector<StoredSessionMessage> messages) {
  std::vector<SessionMessagePayload> payloads;
  payloads.reserve(messages.size());
  // The loop variable is a non-const reference into the by-value vector, so the strings are moved
  // out rather than copied; the messages are spent afterwards.
  for (StoredSessionMessage& message : messages) {
    SessionMessagePayload payload;
    payload.id = std::move(message.id);
    payload.role = std::move(message.role);
    payload.content = std::move(message.content);
    payload.timestamp = std::move(message.timestamp);
    payload.thinking_content = std::move(message.thinking_content);
    payload.sort_order = message.sort_order;
    payload.multi_agent_delegations = message.multi_agent_delegations;
    // NULL deliverables stay absent, while the text [] decodes to a present but empty list.
    if (message.deliverables.has_value()) {
      // A damaged deliverables text must not hide the message itself.
      auto records = json::decode_text<std::vector<DeliverableRecord>>(*message.deliverables);
      if (records.has_value()) payload.deliverables = std::move(records).value();
    }
    payloads.push_back(std::move(payload));
  }
  return payloads;
}

}  // namespace qz::sessions
