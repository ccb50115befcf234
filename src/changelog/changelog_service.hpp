#pragma once
// ChangelogService: what the changelog commands call, one service registered
// among the managed state objects and built on the open main database.
//
// The changelog folder: `limits` the text limit, `summary_parser` the model's
// turn summary, `activity_summary` the entry texts written from a turn's
// facts, `changelog_entry` the stored entry as the commands answer it (with
// its listing); `turn_capture` the capture of one turn and its settings
// wrapper, `capture_commands` captures under the session's capture lock
// (`changelog_capture_locks`); `turn_summary` the once-only summary with its
// `api_logs` row, `turn_summary_request` its prompts, `grounded_merge` what of
// the model's summary the record supports, `provider_choice` provider, model
// and key, `text_model_call` the plain-text requests; `digest_render`,
// `digest_prompt` and `session_digest` the incremental digest; `turn_diff` a
// turn's diff; `session_goal` the goal title and the recap; `store/` the
// changelog's records and their SQL (`changelog_entries`,
// `changelog_captures`, `session_digests`); `release_content_document` and
// `release_content_fetch` an update's release content.
//
// What the service keeps between calls: the changelog capture locks, one
// asynchronous lock per session, so that a session's turns are numbered and
// checked for repeats one after the other while other sessions capture in
// parallel. The table's own lock is a leaf, held for one look-up or insertion
// only; a session's lock is held by one capture's blocking work, outside the
// main database's lock, which each database step takes alone. Nothing else is
// shared, so the service needs no strand.
//
// Every verb reads the application settings afresh where it needs them.
// Listings and the deletion run on the blocking pool; a job that does not
// complete answers "The database task could not be completed: ...".

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "changelog/changelog_capture_locks.hpp"
#include "changelog/changelog_entry.hpp"
#include "changelog/session_digest.hpp"
#include "changelog/turn_capture.hpp"
#include "core/result.hpp"
#include "git/diffs/git_diff_result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::changelog {

class ChangelogService {
 public:
  explicit ChangelogService(storage::Database& database);
  ChangelogService(const ChangelogService&) = delete;
  ChangelogService& operator=(const ChangelogService&) = delete;

  // Turns. A capture holds its session's capture lock; capture_and_summarize
  // summarizes the new capture once the lock is released (a repeated turn
  // answers the previous entry without any request).
  boost::asio::awaitable<Result<TurnChangelogCapture, std::string>> capture_turn(TurnChangelogRequest request);
  boost::asio::awaitable<Result<ChangelogEntry, std::string>> capture_and_summarize_turn(TurnChangelogRequest request);
  boost::asio::awaitable<Result<ChangelogEntry, std::string>> summarize_capture(std::string capture_token,
                                                                                std::string session_id);

  // Entries.
  boost::asio::awaitable<Result<std::vector<ChangelogEntry>, std::string>> list_session_entries(
      std::string session_id);
  boost::asio::awaitable<Result<std::vector<ProjectChangelogEntry>, std::string>> list_project_entries(
      std::string project_path);
  boost::asio::awaitable<Result<void, std::string>> delete_entry(std::string entry_id);
  // The diff of one recorded turn; blocking (up to 101 git runs).
  Result<git::GitDiffResult, std::string> diff_turn(const std::string& session_id, const std::string& entry_id,
                                                    const std::string& project_path);

  // Digests, goal titles and recaps.
  boost::asio::awaitable<Result<changelog::SessionDigest, std::string>> fold_session_digest(std::string session_id);
  boost::asio::awaitable<Result<std::optional<changelog::SessionDigest>, std::string>> read_session_digest(
      std::string session_id);
  boost::asio::awaitable<Result<std::string, std::string>> generate_session_goal(std::string session_id,
                                                                                 std::vector<std::string> prompts);
  boost::asio::awaitable<Result<std::string, std::string>> summarize_conversation(std::string session_id,
                                                                                  std::string transcript);

 private:
  storage::Database& database_;
  ChangelogCaptureLocks capture_locks_;
};

}  // namespace qz::changelog
