#pragma once
// Records the session commands and events hand to the interface: start and
// close progress, the close report and the answer of a tool-approval
// decision. Key names, key order and spellings are the interface's
// contract; every key is always written (empty ones as null).

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/enum_codec.hpp"
#include "core/json/record.hpp"
#include "worktree/removal/sweep_outcome.hpp"

namespace qz::sessions {

// The payload of "session-start-progress-{id}" and "session-close-progress-{id}".
struct SessionProgressPayload {
  std::uint8_t percent = 0;
  std::string stage;
};

// The result of close_session and of the clean-up reconciliation.
struct SessionCloseReport {
  bool process_closed = false;
  bool session_persisted = false;
  std::optional<worktree::WorktreeSweepOutcome> worktree_sweep = {};  // none: no sweep ran
  std::optional<std::string> error = {};
};

// One message found by search_session_messages (camelCase keys, unlike the
// stored-session record's column names).
struct MessageSearchHit {
  std::string session_id;
  std::string session_name;
  std::string message_id;
  std::string role;
  std::string content_snippet;
  std::string timestamp;
};

// The answer of resolve_tool_approval: the decision reached its waiting
// request, or no pending approval owns the id (the card is retired).
enum class ApprovalDelivery { kDelivered, kUnknown };

}  // namespace qz::sessions

template <>
struct qz::json::EnumTraits<qz::worktree::WorktreeSweepOutcome> {
  using E = worktree::WorktreeSweepOutcome;
  static constexpr auto names = std::to_array<EnumName<E>>({{E::kRemoved, "removed"},
                                                            {E::kKeptDirty, "keptDirty"},
                                                            {E::kKeptDebris, "keptDebris"},
                                                            {E::kKeptUnmerged, "keptUnmerged"},
                                                            {E::kSkipped, "skipped"},
                                                            {E::kShared, "shared"}});
};

template <>
struct qz::json::EnumTraits<qz::sessions::ApprovalDelivery> {
  using E = sessions::ApprovalDelivery;
  static constexpr auto names = std::to_array<EnumName<E>>({{E::kDelivered, "delivered"}, {E::kUnknown, "unknown"}});
};

template <>
struct qz::json::RecordTraits<qz::sessions::MessageSearchHit> {
  using R = sessions::MessageSearchHit;
  static constexpr std::string_view name = "MessageSearchHit";
  static constexpr auto fields =
      std::make_tuple(field("sessionId", &R::session_id), field("sessionName", &R::session_name),
                      field("messageId", &R::message_id), field("role", &R::role),
                      field("contentSnippet", &R::content_snippet), field("timestamp", &R::timestamp));
};

template <>
struct qz::json::RecordTraits<qz::sessions::SessionProgressPayload> {
  using R = sessions::SessionProgressPayload;
  static constexpr std::string_view name = "SessionProgressPayload";
  static constexpr auto fields = std::make_tuple(field("percent", &R::percent), field("stage", &R::stage));
};

template <>
struct qz::json::RecordTraits<qz::sessions::SessionCloseReport> {
  using R = sessions::SessionCloseReport;
  static constexpr std::string_view name = "SessionCloseReport";
  static constexpr auto fields =
      std::make_tuple(field("processClosed", &R::process_closed), field("sessionPersisted", &R::session_persisted),
                      field("worktreeSweep", &R::worktree_sweep), field("error", &R::error));
};
