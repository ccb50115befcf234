/*
 * Joins the changelog's free functions to the one database and the one table of capture locks that
 * they share. Turn, digest, goal and recap work is handed to functions that return awaitables and
 * receive the settings path; listings, the deletion and the stored digest go through
 * storage::on_database as small jobs. The turn diff is the exception, a plain call that returns
 * its result directly.
 */
#include "changelog/changelog_service.hpp"

#include <type_traits>
#include <utility>

#include "changelog/capture_commands.hpp"
#include "changelog/changelog_entry_listing.hpp"
#include "changelog/session_goal.hpp"
#include "changelog/turn_diff.hpp"
#include "changelog/turn_summary.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "settings/settings_store.hpp"
#include "storage/database.hpp"
#include "storage/database_job.hpp"

namespace qz::changelog {

// Just a reference is kept, so the database must outlive the service and the work it has started.
ChangelogService::ChangelogService(storage::Database& database) : database_(database) {}

// The method is no coroutine itself: the request is moved and the settings path worked out when it
// is called, while an asio awaitable begins its work once awaited.
boost::asio::awaitable<Result<TurnChangelogCapture, std::string>> ChangelogService::capture_turn(
    TurnChangelogRequest request) {
  return capture_turn_with_session_lock(capture_locks_, database_, std::move(request), settings::settings_file_path());
}

// Passes the same lock table as capture_turn; with a separate one, the two routes could capture
// one session at the same time.
boost::asio::awaitable<Result<ChangelogEntry, std::string>> ChangelogService::capture_and_summarize_turn(
    TurnChangelogRequest request) {
  return generate_changelog_turn(capture_locks_, database_, std::move(request), settings::settings_file_path());
}

boost::asio::awaitable<Result<ChangelogEntry, std::string>> ChangelogService::summarize_capture(
    std::string capture_token, std::string session_id) {
  return summarize_captured_turn(database_, std::move(capture_token), std::move(session_id),
                                 settings::settings_file_path());
}

boost::asio::awaitable<Result<std::vector<ChangelogEntry>, std::string>> ChangelogService::list_session_entries(
    std::string session_id) {
  // The id is moved into the closure, which owns it while the job waits and runs; a reference to
  // the parameter would dangle once this method returns.
  return storage::on_database(database_, [session_id = std::move(session_id)](storage::Database& database) {
    return list_session_changelog_entries(database, session_id);
  });
}

boost::asio::awaitable<Result<std::vector<ProjectChangelogEntry>, std::string>>
ChangelogService::list_project_entries(std::string project_path) {
  return storage::on_database(database_, [project_path = std::move(project_path)](storage::Database& database) {
    return list_project_changelog_entries(database, project_path);
  });
}

boost::asio::awaitable<Result<void, std::string>> ChangelogService::delete_entry(std::string entry_id) {
  return storage::on_database(database_, [entry_id = std::move(entry_id)](storage::Database& database) {
    return delete_changelog_entry(database, entry_id);
  });
}

// Runs on the calling thread until the diff is done, so a caller on an event loop must move it to
// the blocking pool itself.
Result<git::GitDiffResult, std::string> ChangelogService::diff_turn(const std::string& session_id,
                                                                    const std::string& entry_id,
                                                                    const std::string& project_path) {
  return compute_changelog_turn_diff(database_, session_id, entry_id, project_path);
}

boost::asio::awaitable<Result<changelog::SessionDigest, std::string>> ChangelogService::fold_session_digest(
    std::string session_id) {
  return changelog::generate_session_digest(database_, std::move(session_id), settings::settings_file_path());
}

boost::asio::awaitable<Result<std::optional<changelog::SessionDigest>, std::string>>
ChangelogService::read_session_digest(std::string session_id) {
  return storage::on_database(database_, [session_id = std::move(session_id)](storage::Database& database) {
    return get_stored_session_digest(database, session_id);
  });
}

boost::asio::awaitable<Result<std::string, std::string>> ChangelogService::generate_session_goal(
    std::string session_id, std::vector<std::string> prompts) {
  // The namespace is spelled out because the member of the same name would hide the free function.
  return changelog::generate_session_goal(database_, std::move(session_id), std::move(prompts),
                                          settings::settings_file_path());
}

boost::asio::awaitable<Result<std::string, std::string>> ChangelogService::summarize_conversation(
    std::string session_id, std::string transcript) {
  return summarize_conversation_for_recap(database_, std::move(session_id), std::move(transcript),
                                          settings::settings_file_path());
}

}  // namespace qz::changelog
