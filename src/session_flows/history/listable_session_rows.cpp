/*
 * Removes from a list of stored rows those that belong to a Team worker or to an orchestration
 * run. Both filters run the same loop, keep_unowned, and differ only in the check they pass in:
 * one asks by row id alone, the other also hands over an answer that DurableOwnership::read
 * collected beforehand. Answers are matched to rows by position, so read and the filter must be
 * given the same rows in the same order.
 */
#include "session_flows/history/listable_session_rows.hpp"

#include "sessions/orchestration_ownership.hpp"
#include "storage/records/managed_session_binding.hpp"

namespace qz::session_flows {
namespace {

bool is_team_worker(const storage::PersistedSession& row) { return row.team_role == "worker"; }

template <class Check>
Result<std::vector<storage::PersistedSession>, std::string> keep_unowned(std::vector<storage::PersistedSession> rows,
                                                                         Check check) {
  std::vector<storage::PersistedSession> shown;
  shown.reserve(rows.size());
  for (std::size_t index = 0; index < rows.size(); ++index) {
    auto& row = rows[index];
    if (is_team_worker(row)) continue;
    // An error leaves the function here, and the rows already moved into shown are discarded with
    // it.
    QZ_TRY(bool owned, check(index, row));
    if (!owned) shown.push_back(std::move(row));
  }
  return shown;
}

}  // namespace

Result<std::vector<storage::PersistedSession>, std::string> filter_listable_session_rows(
    const agents::AppState& state, std::vector<storage::PersistedSession> rows) {
  return keep_unowned(std::move(rows), [&state](std::size_t, const storage::PersistedSession& row) {
    return sessions::is_orchestration_managed_session_blocking(state, row.id);
  });
}

DurableOwnership DurableOwnership::read(const agents::AppState& state, storage::Connection& connection,
                                        const std::vector<storage::PersistedSession>& rows) {
  DurableOwnership durable;
  durable.answers_.reserve(rows.size());
  for (const auto& row : rows) {
    if (is_team_worker(row) || !sessions::reads_durable_orchestration_binding(state, row.id)) {
      // The placeholder keeps answers_[i] paired with rows[i]; without it every later answer would
      // shift to the wrong row.
      durable.answers_.push_back(Answer::kNotRead);
      continue;
    }
    auto bound = storage::find_managed_session_binding(connection, row.id);
    if (!bound.has_value()) {
      // The failed row gets no answer, so answers_.size() stays equal to its index: if the read of
      // row 2 fails, two answers are stored and answer(2) returns this error.
      durable.failure_ = std::move(bound).error();
      break;
    }
    durable.answers_.push_back(*bound ? Answer::kBound : Answer::kUnbound);
  }
  return durable;
}

std::optional<Result<bool>> DurableOwnership::answer(std::size_t index) const {
  if (index >= answers_.size()) {
    if (failure_.has_value() && index == answers_.size()) return Result<bool>(fail(*failure_));
    return std::nullopt;
  }
  switch (answers_[index]) {
    case Answer::kNotRead:
      return std::nullopt;
    case Answer::kUnbound:
      return Result<bool>(false);
    case Answer::kBound:
      return Result<bool>(true);
  }
  return std::nullopt;
}

Result<std::vector<storage::PersistedSession>, std::string> filter_listable_session_rows(
    const agents::AppState& state, std::vector<storage::PersistedSession> rows, const DurableOwnership& durable) {
  return keep_unowned(std::move(rows), [&](std::size_t index, const storage::PersistedSession& row) {
    return sessions::is_orchestration_managed_session_read(state, row.id, durable.answer(index));
  });
}

}  // namespace qz::session_flows
