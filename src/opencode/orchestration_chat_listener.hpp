#pragma once
// The chat listener of one OpenCode orchestration turn: subscribed to the
// session's "opencode-chat-{id}" event for the length of the turn, it applies
// each chat event to the shared turn record, tells its progress (a
// "finished" only when it is the first to end the run) and hands the turn's
// outcome, once, to the waiting command. It takes the turn record's lock for
// the update alone, never across an emit or a send; an unparsable payload,
// or a turn record left unusable by an earlier failure, is ignored.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "agents/acp/opencode_turn_outcome.hpp"
#include "core/result.hpp"
#include "core/sync/guarded.hpp"
#include "core/sync/poison_mutex.hpp"
#include "platform/shell/application_handle.hpp"
#include "core/sync/one_shot_channel.hpp"

namespace qz::opencode {

// Success, or the turn's failure text.
using OpenCodeTurnCompletion = Result<void, std::string>;
using SharedOpenCodeTurn = std::shared_ptr<sync::PoisonMutex<agents::acp::OpenCodeTurnState>>;
// The sending end of the completion, taken out by the first terminal event.
using OpenCodeCompletionSlot = sync::Guarded<std::optional<sync::OneShotSender<OpenCodeTurnCompletion>>>;

struct OrchestrationChatListenerParts {
  shell::ApplicationHandle app;
  std::string run_id;
  std::string session_id;
  SharedOpenCodeTurn turn;
  std::shared_ptr<std::atomic<bool>> finished_emitted;
  std::shared_ptr<OpenCodeCompletionSlot> completion;
};

[[nodiscard]] shell::EventListener orchestration_chat_listener(OrchestrationChatListenerParts parts);

}  // namespace qz::opencode
