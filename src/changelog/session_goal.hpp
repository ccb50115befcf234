#pragma once
// The session's goal title and the conversation recap: one request each to
// the changelog's provider, reasoning off, with the key sent as stored. The
// prompts and the transcript are redacted before they are sent. A title is
// kept only when its words come from the user's prompts (stop words aside),
// so it never claims what the user did not ask for.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::changelog {

inline constexpr std::size_t kGoalListedPrompts = 12;
inline constexpr std::size_t kGoalPromptCharacters = 240;
inline constexpr std::size_t kGoalTitleCharacters = 60;

// "1. first\n2. second\n", at most twelve, then "(+N later prompts omitted)\n".
[[nodiscard]] std::string build_goal_prompt_list(const std::vector<std::string>& prompts);

// The answer's first line without quotes, inner runs of blanks or trailing
// punctuation, within 60 characters.
[[nodiscard]] std::string clean_generated_goal_title(std::string_view answer);

[[nodiscard]] bool goal_is_grounded(std::string_view title, const std::vector<std::string>& prompts);

// "NO_API_KEY", "NO_PROMPTS", "UNGROUNDED_GOAL", or the provider's error text.
boost::asio::awaitable<Result<std::string, std::string>> generate_session_goal(
    storage::Database& database, std::string session_id, std::vector<std::string> prompts,
    std::filesystem::path settings_path);

// "NO_API_KEY", "recap summary was empty", or the provider's error text.
boost::asio::awaitable<Result<std::string, std::string>> summarize_conversation_for_recap(
    storage::Database& database, std::string session_id, std::string transcript,
    std::filesystem::path settings_path);

}  // namespace qz::changelog
