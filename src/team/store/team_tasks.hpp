#pragma once
// Team tasks and the path claims workers hold on them. Tasks are written
// back from the team registry by replacement (the table has no child rows);
// a task's claims are replaced in one transaction that first releases every
// active claim of the task, so at most one set is active. Times are the
// caller's Unix milliseconds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::team {

struct TeamTaskRow {
  std::string id;  // "{run id}:{label}"
  std::string run_id;
  std::string label;
  std::string title;
  std::string goal;
  std::string files_json;
  std::string depends_on_json;
  std::int64_t wave_index = 0;
  std::string status;
  std::optional<std::string> assigned_session_id{};
  std::optional<std::string> result_summary{};
  std::uint64_t assignment_generation = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  friend bool operator==(const TeamTaskRow&, const TeamTaskRow&) = default;
};

struct TeamClaimRow {
  std::string id;  // "tc-{uuid}"
  std::string run_id;
  std::string task_id;
  std::string session_id;
  std::string path_glob;
  std::uint64_t generation = 0;
  std::string status;  // active or released
  std::int64_t created_at = 0;
  std::optional<std::int64_t> released_at{};
  friend bool operator==(const TeamClaimRow&, const TeamClaimRow&) = default;
};

// By wave, then creation, then id.
Result<std::vector<TeamTaskRow>> list_team_tasks(storage::Database& database, std::string_view run_id);
// Replaces the whole row: assignee and summary are NULL until the next
// assignment and status writes. Assignee and summary fields are not written.
Result<void> upsert_team_task(storage::Database& database, const TeamTaskRow& task);
Result<void> update_team_task_assignment(storage::Database& database, std::string_view id,
                                         std::optional<std::string_view> assigned_session_id, std::string_view status,
                                         std::int64_t updated_at);
// An absent summary keeps the stored one.
Result<void> set_team_task_status(storage::Database& database, std::string_view id, std::string_view status,
                                  std::optional<std::string_view> result_summary, std::int64_t updated_at);

// In creation order, then id.
Result<std::vector<TeamClaimRow>> list_team_claims(storage::Database& database, std::string_view run_id,
                                                   bool active_only);
// Releases every active claim of the task, then claims the non-blank globs
// (stored untrimmed) under the generation; any failure changes nothing.
Result<void> replace_team_claims(storage::Database& database, std::string_view run_id, std::string_view task_id,
                                 std::string_view session_id, std::uint64_t generation,
                                 const std::vector<std::string>& path_globs, std::int64_t now);
Result<void> release_team_claims_for_task(storage::Database& database, std::string_view task_id,
                                          std::int64_t released_at);

}  // namespace qz::team
