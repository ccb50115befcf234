#pragma once
// The chat messages as the session history commands return them: a stored
// message without its session id, with its deliverables text read back into
// records. Wire keys are camelCase, every key always written. Read from an
// object or from an array of at least the first six values: a missing
// `multiAgentDelegations` reads as 0, missing deliverables as none.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "sessions/store/session_messages.hpp"

namespace qz::sessions {

struct DeliverableRecord {
  std::string path;
  std::string source;
  friend bool operator==(const DeliverableRecord&, const DeliverableRecord&) = default;
};

struct SessionMessagePayload {
  std::string id;
  std::string role;
  std::string content;
  std::string timestamp;
  std::optional<std::string> thinking_content;
  std::int32_t sort_order = 0;
  std::int32_t multi_agent_delegations = 0;
  std::optional<std::vector<DeliverableRecord>> deliverables;
  friend bool operator==(const SessionMessagePayload&, const SessionMessagePayload&) = default;
};

// Turns listed messages into payloads, in order. A deliverables text that is
// not a JSON array of deliverable records (trailing white space allowed),
// or that nests past the reader's limit anywhere, unknown keys included,
// gives absent deliverables; the failure is not reported.
std::vector<SessionMessagePayload> to_session_message_payloads(std::vector<StoredSessionMessage> messages);

}  // namespace qz::sessions

template <>
struct qz::json::RecordTraits<qz::sessions::DeliverableRecord> {
  using R = sessions::DeliverableRecord;
  static constexpr std::string_view name = "DeliverableRecord";
  static constexpr bool skipped_values_nest = true;
  static constexpr auto fields = std::make_tuple(field("path", &R::path), field("source", &R::source));
};

template <>
struct qz::json::RecordTraits<qz::sessions::SessionMessagePayload> {
  using R = sessions::SessionMessagePayload;
  static constexpr std::string_view name = "SessionMessagePayload";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("role", &R::role), field("content", &R::content), field("timestamp", &R::timestamp),
      field("thinkingContent", &R::thinking_content), field("sortOrder", &R::sort_order),
      field("multiAgentDelegations", &R::multi_agent_delegations).with_default(),
      field("deliverables", &R::deliverables).with_default());
};
