#pragma once
// A schema-version-2 run's wall-clock budget ends at its backend deadline:
// its durable start plus budget.maxDurationMs. The watchdog's scan turns
// the passage of time into terminalization requests; the prompt fence stops
// a prompt from reaching the agent of a step that may no longer run. Both
// write nothing.
//
// A running run is returned once its deadline has come, and also when it
// has a limit but no deadline (no durable start, or one beyond the
// timestamp range): its terminalization then proves the exhaustion or
// refuses, and the watchdog logs the refusal. A run whose plan, budget or
// budget authority cannot be read is skipped with one warning per run, and
// the scan goes on with the others, so one bad run cannot keep every other
// run past its deadline.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/sync/guarded.hpp"
#include "core/time/clock.hpp"
#include "orchestration/store/budget_terminalization.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

// The runs the scan already warned about, kept by its caller across scans.
// Lock order: a leaf (one set operation).
class DurationScanWarnings {
 public:
  // True the first time for a run.
  [[nodiscard]] bool first_for(std::string_view run_id) { return runs_.lock()->emplace(run_id).second; }

 private:
  sync::Guarded<std::set<std::string, std::less<>>> runs_;
};

// Running runs past their deadline, and recovering runs whose newest budget
// authority is a durable duration exhaustion (their terminalization then
// answers as a replay).
Result<std::vector<TerminalizeV2BudgetInput>> scan_duration_budgets(storage::Database& database,
                                                                    DurationScanWarnings& warnings,
                                                                    const time::Clock& clock = time::system_clock());

// The same scan, and whether any scanned run is under watch: a version 2
// run with a duration limit (expired or not), or one the rule cannot judge.
// With none, no run can expire before another enters a scanned status.
struct DurationScan {
  std::vector<TerminalizeV2BudgetInput> expired;
  bool runs_under_watch = false;
};
Result<DurationScan> scan_watched_duration_budgets(storage::Database& database, DurationScanWarnings& warnings,
                                                   const time::Clock& clock = time::system_clock());

// The backend deadline that bounds the dispatch (none for a run of an older
// plan or without a duration budget), or a refusal when the attempt is not
// the running, budget-admitted latest attempt of its step or the deadline
// has passed.
Result<std::optional<std::int64_t>> fence_v2_prompt_budget(storage::Database& database, std::string_view run_id,
                                                           std::string_view step_id, std::int64_t attempt,
                                                           const time::Clock& clock = time::system_clock());

}  // namespace qz::orchestration
