/*
 * Declares two asynchronous commands that borrow the changelog service by reference and take their
 * texts by value.
 */
#pragma once
// The session goal title and the conversation recap.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "changelog/changelog_service.hpp"
#include "core/result.hpp"

namespace qz::commands {

// Title and error are both strings, so the Result must be checked before its text is used.
boost::asio::awaitable<Result<std::string, std::string>> generate_session_goal(changelog::ChangelogService& service,
                                                                               std::string session_id,
                                                                               std::vector<std::string> user_prompts);

boost::asio::awaitable<Result<std::string, std::string>> summarize_conversation_for_recap(
    changelog::ChangelogService& service, std::string session_id, std::string transcript);

}  // namespace qz::commands
