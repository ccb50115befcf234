#include "commands/changelog/changelog_entry_commands.hpp"

#include <utility>

#include "changelog/capture_commands.hpp"
#include "changelog/changelog_entry_listing.hpp"
#include "changelog/turn_summary.hpp"
#include "commands/main_database_job.hpp"
#include "settings/settings_store.hpp"

namespace qz::commands {
namespace changelog_entry_commands_detail {

changelog::TurnChangelogRequest
turn_request(std::string session_id, std::string project_path,
             std::vector<std::string> tools_used, std::string user_prompt,
             std::string assistant_summary, std::string session_mode) {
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
capture_changelog_entry(agents::AppState &state, std::string session_id,
                        std::string project_path,
                        std::vector<std::string> tools_used,
                        std::string user_prompt, std::string assistant_summary,
                        std::string session_mode) {
  auto request = changelog_entry_commands_detail::turn_request(
      std::move(session_id), std::move(project_path), std::move(tools_used),
      std::move(user_prompt), std::move(assistant_summary),
      std::move(session_mode));
  co_return co_await changelog::capture_turn_with_session_lock(
      state.changelog_capture_locks, state.database, std::move(request),
      settings::settings_file_path());
}

boost::asio::awaitable<Result<changelog::ChangelogEntry, std::string>>
generate_changelog_entry(agents::AppState &state, std::string session_id,
                         std::string project_path, std::string user_prompt,
                         std::string assistant_summary,
                         std::vector<std::string> tools_used,
                         std::string session_mode) {
  auto request = changelog_entry_commands_detail::turn_request(
      std::move(session_id), std::move(project_path), std::move(tools_used),
      std::move(user_prompt), std::move(assistant_summary),
      std::move(session_mode));
  co_return co_await changelog::generate_changelog_turn(
      state.changelog_capture_locks, state.database, std::move(request),
      settings::settings_file_path());
}

boost::asio::awaitable<Result<changelog::ChangelogEntry, std::string>>
summarize_captured_changelog_entry(agents::AppState &state,
                                   std::string capture_id,
                                   std::string session_id) {
  co_return co_await changelog::summarize_captured_turn(
      state.database, std::move(capture_id), std::move(session_id),
      settings::settings_file_path());
}

boost::asio::awaitable<
    Result<std::vector<changelog::ChangelogEntry>, std::string>>
get_changelog_entries(agents::AppState &state, std::string session_id) {
  return on_main_database(
      state, [session_id = std::move(session_id)](storage::Database &database) {
        return changelog::list_session_changelog_entries(database, session_id);
      });
}

boost::asio::awaitable<
    Result<std::vector<changelog::ProjectChangelogEntry>, std::string>>
get_project_changelog_entries(agents::AppState &state,
                              std::string project_path) {
  return on_main_database(state, [project_path = std::move(project_path)](
                                     storage::Database &database) {
    return changelog::list_project_changelog_entries(database, project_path);
  });
}

boost::asio::awaitable<Result<void, std::string>>
delete_changelog_entry(agents::AppState &state, std::string entry_id) {
  return on_main_database(
      state, [entry_id = std::move(entry_id)](storage::Database &database) {
        return changelog::delete_changelog_entry(database, entry_id);
      });
}

} // namespace qz::commands
