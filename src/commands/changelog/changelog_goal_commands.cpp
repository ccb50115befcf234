#include "commands/changelog/changelog_goal_commands.hpp"

#include <utility>

#include "changelog/session_goal.hpp"
#include "settings/settings_store.hpp"

namespace qz::commands {

boost::asio::awaitable<Result<std::string, std::string>> generate_session_goal(agents::AppState& state,
                                                                               std::string session_id,
                                                                               std::vector<std::string> user_prompts) {
  co_return co_await changelog::generate_session_goal(state.database, std::move(session_id), std::move(user_prompts),
                                                      settings::settings_file_path());
}

boost::asio::awaitable<Result<std::string, std::string>> summarize_conversation_for_recap(agents::AppState& state,
                                                                                          std::string session_id,
                                                                                          std::string transcript) {
  co_return co_await changelog::summarize_conversation_for_recap(state.database, std::move(session_id),
                                                                 std::move(transcript), settings::settings_file_path());
}

}  // namespace qz::commands
