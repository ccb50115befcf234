#pragma once
// The duo commands' database work: runs started, completed, read, listed
// and recovered after a restart; events and analyst snapshots recorded and
// read. Times are the system clock's Unix milliseconds, read before the
// statement. Each call is one statement under the database lock (recovery
// one per run); errors are the texts the interface shows, led by what failed.
// Blocking: run them on the blocking pool.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "duo/store/duo_runs.hpp"
#include "storage/database.hpp"

namespace qz::duo {

// What a run that was still running when the application stopped is left
// with as its outcome.
inline constexpr std::string_view kInterruptedByRestart = "interrupted-by-restart";

struct DuoRunStart {
  std::string id;
  std::string primary_session_id;
  std::string duo_session_id;
  std::string project_path;
  std::string config_json;
};

struct DuoEventInput {
  std::string id;
  std::string run_id;
  std::string kind;
  std::string actor;
  std::string payload_json;
  std::optional<std::string> diff_stats_json;
};

struct DuoSnapshotInput {
  std::string id;
  std::string run_id;
  std::string narrative;
  std::string metrics_json;
  std::string series_json;
};

// Starting an existing id again makes it a fresh running run; its events and
// snapshots are kept.
Result<void, std::string> start_duo_run(storage::Database& database, const DuoRunStart& start);
// No outcome keeps the stored one; an unknown id changes nothing.
Result<void, std::string> complete_duo_run(storage::Database& database, std::string_view id, std::string_view status,
                                           std::optional<std::string_view> outcome);
Result<std::optional<duo::DuoRunRow>, std::string> find_duo_run(storage::Database& database, std::string_view id);
Result<std::vector<duo::DuoRunRow>, std::string> list_duo_runs(storage::Database& database,
                                                                   std::string_view project_path);
// Pauses every running run with the restart outcome and answers them as they
// were found. Only the first read can fail; a run whose update fails keeps
// its status and the rest go on.
Result<std::vector<duo::DuoRunRow>, std::string> recover_interrupted_duo_runs(storage::Database& database);

Result<void, std::string> record_duo_event(storage::Database& database, const DuoEventInput& event);
Result<std::vector<duo::DuoEventRow>, std::string> list_duo_run_events(storage::Database& database,
                                                                           std::string_view run_id);
Result<void, std::string> record_duo_snapshot(storage::Database& database, const DuoSnapshotInput& snapshot);
Result<std::optional<duo::DuoAnalystSnapshotRow>, std::string> latest_duo_snapshot(storage::Database& database,
                                                                                       std::string_view run_id);

}  // namespace qz::duo
