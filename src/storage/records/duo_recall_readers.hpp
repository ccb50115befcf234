#pragma once
// Readers for the duo and recall records (the latest analyst snapshot of a
// duo run, a project's recall note and harvest counts), on the caller's
// connection, and the two failure texts of a merge-integration run payload
// that does not decode.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "storage/sql_error.hpp"

namespace qz::json {
class JsonError;
}

namespace qz::storage {

class Connection;

struct DuoAnalystSnapshot {
  std::string id;
  std::string run_id;
  std::int64_t ts = 0;
  std::string narrative;
  std::string metrics_json;
  std::string series_json;
  friend bool operator==(const DuoAnalystSnapshot&, const DuoAnalystSnapshot&) = default;
};

// The run's snapshot with the greatest ts (then id); nullopt when it has none.
Result<std::optional<DuoAnalystSnapshot>, SqlError> read_latest_duo_analyst_snapshot(Connection& connection,
                                                                                     std::string_view run_id);
// Notes of the project's own vault (the meta vault left out).
Result<std::int64_t, SqlError> read_recall_note_count(Connection& connection, std::string_view project_path);
Result<std::int64_t, SqlError> read_recall_harvest_count(Connection& connection, std::string_view project_path);

// "Invalid merge integration run: stored run <id> payload is malformed: <error>".
AppError malformed_stored_merge_run_error(std::string_view run_id, const json::JsonError& error);
// "Invalid merge integration run: payload object is malformed: <error>".
AppError malformed_merge_run_payload_error(const json::JsonError& error);

}  // namespace qz::storage
