/*
 * Passes goal and recap requests on to the changelog service, moving the arguments in and
 * returning its awaitable without a coroutine of their own.
 */
#include "commands/changelog/changelog_goal_commands.hpp"

#include <utility>

namespace qz::commands {

boost::asio::awaitable<Result<std::string, std::string>> generate_session_goal(changelog::ChangelogService& service,
                                                                               std::string session_id,
                                                                               std::vector<std::string> user_prompts) {
  // An empty prompt list is not stopped here; it reaches the service like any other.
  return service.generate_session_goal(std::move(session_id), std::move(user_prompts));
}

boost::asio::awaitable<Result<std::string, std::string>> summarize_conversation_for_recap(
    changelog::ChangelogService& service, std::string session_id, std::string transcript) {
  return service.summarize_conversation(std::move(session_id), std::move(transcript));
}

}  // namespace qz::commands
