/*
 * Hands the prompt back unchanged, with no delivery record, whether or not the session has a live
 * record. Recording a delivery leaves the application state untouched.
 */
#include "commands/session/prompt_context.hpp"

namespace qz::commands {

boost::asio::awaitable<ContextualPrompt> add_prompt_context(agents::AppState&, std::string,
                                                            std::optional<agents::LiveSessionRecord> record,
                                                            std::string prompt) {
  if (!record) co_return ContextualPrompt{std::move(prompt)};
  co_return ContextualPrompt{std::move(prompt)};
}

void record_prompt_delivery(agents::AppState&, const std::string&, const PromptDeliveryRecord&) {}

}  // namespace qz::commands
