#pragma once
// The changelog's entry commands: capture a turn, summarize a capture (or
// both in one), list a session's or a project's entries, delete one. Each
// decodes, calls the changelog's service and answers its result.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "changelog/changelog_entry.hpp"
#include "changelog/changelog_service.hpp"
#include "changelog/turn_capture.hpp"
#include "core/result.hpp"

namespace qz::commands {

boost::asio::awaitable<Result<changelog::TurnChangelogCapture, std::string>> capture_changelog_entry(
    changelog::ChangelogService& service, std::string session_id, std::string project_path,
    std::vector<std::string> tools_used, std::string user_prompt, std::string assistant_summary,
    std::string session_mode);

boost::asio::awaitable<Result<changelog::ChangelogEntry, std::string>> generate_changelog_entry(
    changelog::ChangelogService& service, std::string session_id, std::string project_path, std::string user_prompt,
    std::string assistant_summary, std::vector<std::string> tools_used, std::string session_mode);

boost::asio::awaitable<Result<changelog::ChangelogEntry, std::string>> summarize_captured_changelog_entry(
    changelog::ChangelogService& service, std::string capture_id, std::string session_id);

boost::asio::awaitable<Result<std::vector<changelog::ChangelogEntry>, std::string>> get_changelog_entries(
    changelog::ChangelogService& service, std::string session_id);

boost::asio::awaitable<Result<std::vector<changelog::ProjectChangelogEntry>, std::string>>
get_project_changelog_entries(changelog::ChangelogService& service, std::string project_path);

boost::asio::awaitable<Result<void, std::string>> delete_changelog_entry(changelog::ChangelogService& service,
                                                                         std::string entry_id);

}  // namespace qz::commands
