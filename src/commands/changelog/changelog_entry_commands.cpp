/*
 * Turns the entry commands' flat arguments into calls on the changelog service. Capturing a turn,
 * with or without a summary, goes through turn_request, so both commands hand the service the same
 * request for the same turn; the remaining commands pass their ids or path straight on. None of
 * them is a coroutine: they return the service's awaitable, and its errors reach the caller as
 * they are.
 */
#include "commands/changelog/changelog_entry_commands.hpp"

#include <utility>

namespace qz::commands {
namespace changelog_entry_commands_detail {

// Five of the six parameters are strings, so a swapped pair still compiles; check the order at
// both callers when changing this list.
changelog::TurnChangelogRequest
turn_request(std::string session_id, std::string project_path,
             std::vector<std::string> tools_used, std::string user_prompt,
             std::string assistant_summary, std::string session_mode) {
  // project_path fills workspace, the one field whose name differs from its parameter.
  // include_diff_evidence is false for both commands, so neither asks for diff evidence.
  return {.session_id = std::move(session_id),
          .workspace = std::move(project_path),
          .tools_used = std::move(tools_used),
          .user_prompt = std::move(user_prompt),
          .assistant_summary = std::move(assistant_summary),
          .session_mode = std::move(session_mode),
          .include_diff_evidence = false};
}

} // namespace changelog_entry_commands_detail

boost::asio::awaitable<Result<changelog::TurnChangelogCapture, std::string>>
capture_changelog_entry(changelog::ChangelogService &service,
                        std::string session_id, std::string project_path,
                        std::vector<std::string> tools_used,
                        std::string user_prompt, std::string assistant_summary,
                        std::string session_mode) {
  return service.capture_turn(changelog_entry_commands_detail::turn_request(
      std::move(session_id), std::move(project_path), std::move(tools_used),
      std::move(user_prompt), std::move(assistant_summary),
      std::move(session_mode)));
}

// Takes tools_used after the two texts, while capture_changelog_entry takes it before them. The
// order here has to match the arguments registered for the command; turn_request then gets the
// list in third place either way.
boost::asio::awaitable<Result<changelog::ChangelogEntry, std::string>>
generate_changelog_entry(changelog::ChangelogService &service,
                         std::string session_id, std::string project_path,
                         std::string user_prompt, std::string assistant_summary,
                         std::vector<std::string> tools_used,
                         std::string session_mode) {
  return service.capture_and_summarize_turn(
      changelog_entry_commands_detail::turn_request(
          std::move(session_id), std::move(project_path),
          std::move(tools_used), std::move(user_prompt),
          std::move(assistant_summary), std::move(session_mode)));
}

boost::asio::awaitable<Result<changelog::ChangelogEntry, std::string>>
summarize_captured_changelog_entry(changelog::ChangelogService &service,
                                   std::string capture_id,
                                   std::string session_id) {
  // The capture id goes first and the session id second, both as strings, so the compiler would
  // not notice them swapped.
  return service.summarize_capture(std::move(capture_id),
                                     std::move(session_id));
}

boost::asio::awaitable<
    Result<std::vector<changelog::ChangelogEntry>, std::string>>
get_changelog_entries(changelog::ChangelogService &service,
                      std::string session_id) {
  return service.list_session_entries(std::move(session_id));
}

boost::asio::awaitable<
    Result<std::vector<changelog::ProjectChangelogEntry>, std::string>>
get_project_changelog_entries(changelog::ChangelogService &service,
                              std::string project_path) {
  return service.list_project_entries(std::move(project_path));
}

boost::asio::awaitable<Result<void, std::string>>
delete_changelog_entry(changelog::ChangelogService &service,
                       std::string entry_id) {
  return service.delete_entry(std::move(entry_id));
}

} // namespace qz::commands
