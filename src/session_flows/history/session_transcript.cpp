/*
 * Saves, loads and searches the stored messages of sessions, and deletes expired ones. Each
 * command packs its database call into a job for the blocking pool, awaits it and returns errors
 * as plain text. Save and load are given one session, so they settle ownership before the job is
 * built. Search learns which sessions are involved only from its results, so it checks ownership
 * hit by hit inside the job.
 */
#include "session_flows/history/session_transcript.hpp"

#include "agents/app_state.hpp"
#include "core/app_error.hpp"
#include "core/json/codec.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "session_flows/history/session_history_internal.hpp"
#include "sessions/orchestration_ownership.hpp"
#include "sessions/store/session_messages.hpp"
#include "storage/database.hpp"
#include "storage/records/session_lookups.hpp"

namespace qz::session_flows {
namespace session_transcript_detail {

// The limit is handed to the search itself, and owned sessions are dropped from its results
// afterwards. If 100 hits come back and 10 belong to owned sessions, the caller receives 90, and
// no second search fills the gap.
constexpr std::int32_t kSearchLimit = 100;

// The refusal of an owned session in the short form of the history
// commands; a failed check answers its own text.
boost::asio::awaitable<Result<void, std::string>> refuse_owned_transcript(agents::AppState& state,
                                                                          const std::string& session_id,
                                                                          std::string_view verb) {
  auto owned = co_await sessions::is_orchestration_managed_session(state, session_id);
  if (!owned.has_value()) co_return fail(std::move(owned).error());
  if (*owned) co_return fail(sessions::orchestration_owned_short_refusal(verb));
  co_return Result<void, std::string>{};
}

// Gives the log line after a save its last word: "yes", "no" or the text of the failed check.
std::string describe_check(const Result<bool>& check) {
  if (!check.has_value()) return check.error().display();
  return *check ? "yes" : "no";
}

}  // namespace session_transcript_detail

// Takes the payload by value so that its strings can be moved into the row instead of copied. The
// session id is passed separately and stamped on each row.
sessions::StoredSessionMessage to_stored_session_message(const std::string& session_id,
                                                        sessions::SessionMessagePayload payload) {
  sessions::StoredSessionMessage row{.id = std::move(payload.id),
                                    .session_id = session_id,
                                    .role = std::move(payload.role),
                                    .content = std::move(payload.content),
                                    .timestamp = std::move(payload.timestamp),
                                    .thinking_content = std::move(payload.thinking_content),
                                    .sort_order = payload.sort_order,
                                    .multi_agent_delegations = payload.multi_agent_delegations,
                                    .deliverables = std::nullopt};
  // Deliverables are stored as JSON text. An absent list and an empty one both leave the column
  // value unset, so the two cannot be told apart in the row. None of the moves above touches this
  // field, so it is still intact here.
  if (payload.deliverables && !payload.deliverables->empty()) row.deliverables = json::encode_text(*payload.deliverables);
  return row;
}

boost::asio::awaitable<Result<void, std::string>> save_session_messages(
    agents::AppState& state, std::string session_id, std::vector<sessions::SessionMessagePayload> messages) {
  // The refusal comes before anything is logged or converted, so a refused save leaves the stored
  // messages as they were.
  QZ_CO_TRY_VOID(co_await session_transcript_detail::refuse_owned_transcript(state, session_id, "persisted to history"));
  // The job's log lines use this number, so they report how many messages were handed in and not
  // how many were read back from the database.
  const std::size_t count = messages.size();
  QZ_LOG_INFO(kSessionHistoryLogTarget, "[save_session_messages] Received {} messages for session {}", count,
              session_id);
  std::vector<sessions::StoredSessionMessage> rows;
  rows.reserve(count);
  for (auto& payload : messages) rows.push_back(to_stored_session_message(session_id, std::move(payload)));
  // The job holds its own copy of the database handle, the session id and the rows, so it does not
  // depend on state while it runs. An empty message list is not treated specially and still
  // reaches the replace call.
  auto job = [database = state.database, session_id, rows = std::move(rows), count]() -> Result<void, std::string> {
    if (auto saved = sessions::replace_session_messages(*database, session_id, rows); !saved.has_value()) {
      const std::string error = saved.error().display();
      QZ_LOG_ERROR(kSessionHistoryLogTarget, "[save_session_messages] FAILED to save {} messages for session {}: {}",
                   count, session_id, error);
      return fail(error);
    }
    // This check only feeds the log: whether it answers no or fails, the save still reports
    // success, because the replace call above has already succeeded.
    const auto check = storage::session_has_messages(*database, session_id);
    QZ_LOG_INFO(kSessionHistoryLogTarget, "[save_session_messages] Saved {} messages for session {} — verified in DB: {}",
                count, session_id, session_transcript_detail::describe_check(check));
    return {};
  };
  // Failure can come from two levels: the pool may fail to complete the job, which gets the prefix
  // below, or the job may return its own error, which is passed on without one.
  auto joined = co_await rt::run_blocking(std::move(job));
  if (!joined.has_value()) co_return fail("Save messages task failed: " + joined.error().display());
  co_return std::move(*joined);
}

boost::asio::awaitable<Result<std::vector<sessions::SessionMessagePayload>, std::string>> load_session_messages(
    agents::AppState& state, std::string session_id) {
  using Payloads = std::vector<sessions::SessionMessagePayload>;
  // An owned session is turned away here, before the job that would read its messages exists.
  QZ_CO_TRY_VOID(co_await session_transcript_detail::refuse_owned_transcript(state, session_id, "loaded from history"));
  QZ_LOG_INFO(kSessionHistoryLogTarget, "[load_session_messages] Loading messages for session {}", session_id);
  auto job = [database = state.database, session_id]() -> Result<Payloads, std::string> {
    auto stored = sessions::list_session_messages(*database, session_id);
    if (!stored.has_value()) {
      const std::string error = stored.error().display();
      QZ_LOG_ERROR(kSessionHistoryLogTarget, "[load_session_messages] FAILED for session {}: {}", session_id, error);
      return fail(error);
    }
    QZ_LOG_INFO(kSessionHistoryLogTarget, "[load_session_messages] Found {} messages for session {}", stored->size(),
                session_id);
    // Rows are moved into the conversion because stored is not needed again; its size was logged
    // just before.
    return sessions::to_session_message_payloads(std::move(*stored));
  };
  auto joined = co_await rt::run_blocking(std::move(job));
  if (!joined.has_value()) co_return fail("Load messages task failed: " + joined.error().display());
  co_return std::move(*joined);
}

boost::asio::awaitable<Result<std::vector<SessionSearchHit>, std::string>> search_session_messages(
    agents::AppState& state, std::string project_path, std::string query) {
  using Hits = std::vector<SessionSearchHit>;
  // This job keeps a reference to the whole state, not just the database handle, because the
  // ownership check needs it; state must therefore outlive the job. The path and the query are
  // moved in, so the job owns them.
  auto job = [&state, project_path = std::move(project_path), query = std::move(query)]() -> Result<Hits, std::string> {
    auto found = sessions::search_project_session_messages(*state.database, project_path, query,
                                                          session_transcript_detail::kSearchLimit);
    if (!found.has_value()) return fail(found.error().display());
    Hits hits;
    hits.reserve(found->size());
    for (auto& result : *found) {
      // The check must come before the moves below, which take session_id out of the result. It
      // runs once per hit, so several hits in one session repeat it, and one failed check fails
      // the whole search instead of returning part of the hits.
      QZ_TRY(bool owned, sessions::is_orchestration_managed_session_blocking(state, result.session_id));
      if (owned) continue;
      hits.push_back(SessionSearchHit{.session_id = std::move(result.session_id),
                                      .session_name = std::move(result.session_name),
                                      .message_id = std::move(result.message_id),
                                      .role = std::move(result.role),
                                      .content_snippet = std::move(result.content_snippet),
                                      .timestamp = std::move(result.timestamp)});
    }
    return hits;
  };
  auto joined = co_await rt::run_blocking(std::move(job));
  if (!joined.has_value()) co_return fail("Search messages task failed: " + joined.error().display());
  co_return std::move(*joined);
}

boost::asio::awaitable<Result<std::uint32_t, std::string>> cleanup_expired_session_logs(agents::AppState& state,
                                                                                        std::uint32_t retention_days,
                                                                                        const time::Clock& clock) {
  // The clock is captured by reference, so the caller must keep it alive until the command has
  // finished. The retention period is passed on as given, with 0 getting no special treatment
  // here.
  auto job = [database = state.database, retention_days, &clock]() -> Result<std::uint32_t, std::string> {
    auto deleted = sessions::delete_expired_session_messages(*database, retention_days, clock);
    if (!deleted.has_value()) return fail(deleted.error().display());
    // The number reported by the delete call becomes the command's answer.
    return *deleted;
  };
  auto joined = co_await rt::run_blocking(std::move(job));
  if (!joined.has_value()) co_return fail("Session log clean-up task failed: " + joined.error().display());
  co_return std::move(*joined);
}

}  // namespace qz::session_flows
