/*
 * Keeps a daily token count per project and workspace in the pc_usage table. A reservation sums
 * the whole project's use for the UTC day, compares it with the limit and adds to the workspace's
 * row, all in one transaction; a refund lowers that same row. The limit is thus shared by a
 * project's workspaces, though each has its own row.
 */
#include "project_context/ai_enrichment/enrichment_quota.hpp"

#include <chrono>
#include <string>

#include "core/time/time_text.hpp"

namespace qz::project_context {

namespace {

std::string utc_day() { return time::iso_millis(std::chrono::system_clock::now()).substr(0, 10); }

ProjectContextError storage_error(const storage::SqlError& error) {
  return ProjectContextError::storage(error.message);
}

}  // namespace

Result<bool, ProjectContextError> reserve_ai_tokens(ContextStore& store, std::string_view project_key,
                                                    std::string_view workspace_key, std::uint32_t tokens,
                                                    std::uint32_t daily_limit) {
  // Taken once, so the sum and the insert use the same day even if midnight passes between them.
  const auto day = utc_day();
  auto connection = store.lock();
  // IMMEDIATE takes SQLite's write lock before the sum is read, so no other connection can add
  // tokens between the check and the insert.
  if (auto begun = connection->execute_batch("BEGIN IMMEDIATE"); !begun.has_value()) {
    return fail(storage_error(begun.error()));
  }
  auto rollback = [&] { (void)connection->execute_batch("ROLLBACK"); };
  auto used = connection->query_value<std::int64_t>(
      "SELECT COALESCE(SUM(ai_tokens_used), 0) FROM pc_usage WHERE project_key = ?1 AND day = ?2",
      std::string(project_key), day);
  if (!used.has_value()) {
    rollback();
    return fail(storage_error(used.error()));
  }
  // Widening to 64 bits keeps the sum from wrapping. With 900 used and a limit of 1000, 100 tokens
  // fit and 101 are refused.
  if (used->value_or(0) + static_cast<std::int64_t>(tokens) > static_cast<std::int64_t>(daily_limit)) {
    rollback();
    return false;
  }
  auto added = connection->execute(
      "INSERT INTO pc_usage (project_key, workspace_key, day, ai_tokens_used) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT(project_key, workspace_key, day) DO UPDATE SET ai_tokens_used = ai_tokens_used + "
      "excluded.ai_tokens_used",
      std::string(project_key), std::string(workspace_key), day, static_cast<std::int64_t>(tokens));
  if (!added.has_value()) {
    rollback();
    return fail(storage_error(added.error()));
  }
  if (auto committed = connection->execute_batch("COMMIT"); !committed.has_value()) {
    // Ends a transaction that a failed commit may have left open on the connection.
    rollback();
    return fail(storage_error(committed.error()));
  }
  return true;
}

Result<void, ProjectContextError> refund_ai_tokens(ContextStore& store, std::string_view project_key,
                                                   std::string_view workspace_key, std::uint32_t tokens) {
  if (tokens == 0) return {};
  auto connection = store.lock();
  // MAX stops the row at 0. If no row matches today, nothing changes and the call still succeeds.
  auto refunded = connection->execute(
      "UPDATE pc_usage SET ai_tokens_used = MAX(ai_tokens_used - ?4, 0) "
      "WHERE project_key = ?1 AND workspace_key = ?2 AND day = ?3",
      std::string(project_key), std::string(workspace_key), utc_day(), static_cast<std::int64_t>(tokens));
  if (!refunded.has_value()) return fail(storage_error(refunded.error()));
  return {};
}

std::uint64_t ai_tokens_used_today(ContextStore& store, std::string_view project_key) {
  auto connection = store.lock();
  auto used = connection->query_value<std::int64_t>(
      "SELECT COALESCE(SUM(ai_tokens_used), 0) FROM pc_usage WHERE project_key = ?1 AND day = ?2",
      std::string(project_key), utc_day());
  // A failed query reads as 0, just like a day without use.
  if (!used.has_value()) return 0;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(used->value_or(0), 0));
}

}  // namespace qz::project_context
