#pragma once
// The project context a dispatched prompt carries: the enrichment and
// composition step of prompt dispatch, and the recording of what was
// delivered once the agent took the prompt.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "agents/session_tables/live_sessions.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::commands {

// What composition placed of the project-context packet; recorded only when
// the agent took the prompt.
struct PromptDeliveryRecord {
  std::size_t placed_chars = 0;
  bool activation_notice_placed = false;
};

struct ContextualPrompt {
  std::string text;
  std::optional<PromptDeliveryRecord> delivery = {};
};

// The prompt with the session's project context placed in front of it
// (settings that cannot be loaded give the built-in defaults). A session
// without a live record keeps its prompt. Never fails: a source that fails
// contributes nothing.
boost::asio::awaitable<ContextualPrompt> add_prompt_context(agents::AppState& state, std::string session_id,
                                                            std::optional<agents::LiveSessionRecord> record,
                                                            std::string prompt);

// Hands a delivery to the project-context manager after the agent took the
// prompt.
void record_prompt_delivery(agents::AppState& state, const std::string& session_id,
                            const PromptDeliveryRecord& delivery);

}  // namespace qz::commands
