#include "session_flows/history/listable_session_rows.hpp"

#include "sessions/orchestration_ownership.hpp"

namespace qz::session_flows {

Result<std::vector<storage::PersistedSession>, std::string> filter_listable_session_rows(
    const agents::AppState& state, std::vector<storage::PersistedSession> rows) {
  std::vector<storage::PersistedSession> shown;
  shown.reserve(rows.size());
  for (auto& row : rows) {
    if (row.team_role == "worker") continue;
    QZ_TRY(bool owned, sessions::is_orchestration_managed_session_blocking(state, row.id));
    if (!owned) shown.push_back(std::move(row));
  }
  return shown;
}

}  // namespace qz::session_flows
