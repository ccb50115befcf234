#pragma once
// The database side of completing a Team run, one transaction per step that
// must land whole: a kill or a failed statement inside a step leaves none of
// its writes, so a later completion (or the restore of a stopped run) starts
// again from rows that agree with each other. The steps stay apart where the
// completion waits or works on the registry between them (the quiescence
// wait, the lead's preference switch, the run table's checks): the status
// write of a live run is its own statement, since the run table's last check
// comes after it and before the bookkeeping. The settling of a live run's
// turns and the close of its admission are single statements of the store's
// own, each kept when the next one fails.
//
// Each step reads its times from `clock` afresh at each statement that
// stores one. Failures are the display texts of the store's own errors,
// wrapped by the record functions; a failed begin or commit is "Begin ...
// failed: " / "Commit ... failed: " + error. Each runs under the database
// lock for its whole length: call it on the blocking pool.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "storage/records/team_runs.hpp"

namespace qz::storage {
class Database;
}

namespace qz::team {

// The run's row read, then, when it has one, its control row created when
// missing and its admission closed with the turns live now (an admission no
// longer open stays unchanged), in one transaction: no admission is closed
// for a run that has no row. Returns the run's row, or none (nothing
// written) without one. Run under the run table's lock, so that no turn is
// admitted between the durable close and the live entry's.
Result<std::optional<storage::TeamRunRow>> open_completion(storage::Database& database, std::string_view run_id,
                                                           std::string_view active_turns_json,
                                                           const time::Clock& clock = time::system_clock());

// The bookkeeping of a completed run: its unfinished verification jobs
// released (they would block their fingerprints for ever), the
// "run_completed" event and every listed member unbound from the run. Each
// write's failure, and the transaction's own, is dropped: nothing depends on
// them.
void record_run_completion(storage::Database& database, std::string_view run_id,
                           const std::vector<std::string>& members, const time::Clock& clock = time::system_clock());

// A run with no live entry is finished from its rows when it is still
// unfinished in the store and its admission was closed by a stop: open turns
// interrupted, admission closed, the run completed and the bookkeeping of
// `record_run_completion` done, all in one transaction with the read of its
// rows. `has_row` is false when the run has no row; `members` holds the
// member session ids of a finished run, and is none (nothing written) when
// the rows do not allow finishing it.
struct StoppedRunFinish {
  bool has_row = false;
  std::optional<std::vector<std::string>> members;
};
Result<StoppedRunFinish> finish_stopped_run_from_rows(storage::Database& database, std::string_view run_id,
                                                      const time::Clock& clock = time::system_clock());

}  // namespace qz::team
