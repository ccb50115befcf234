#pragma once
// The opt-in loop-metrics log: milestones of the user's work loop recorded
// while `loopMetricsEnabled` is on, each project named only by its keyed
// hash; read back as a list, or exported with three summary counts. No
// project path is stored, and an export that would carry one is refused.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "terminal/loops/store/loop_event_kind.hpp"
#include "terminal/loops/store/loop_events.hpp"

namespace qz::terminal {

struct LoopEventReport {
  terminal::LoopEventKind event = terminal::LoopEventKind::kProjectOpened;
  std::optional<std::string> project_path{};
  std::optional<std::string> shell{};
  std::optional<std::int64_t> duration_s{};
  std::optional<std::string> kind{};
};

// Records the event when the setting is on (`metrics_enabled` says; nothing
// at all happens when it is off). `data_dir` holds the key; absent, the call
// fails rather than keep the key anywhere else. A `project_opened` in another
// week than the project's previous one records a `session_returned` first.
Result<void, std::string> record_loop_event(storage::Database& database, bool metrics_enabled,
                                            const std::optional<std::filesystem::path>& data_dir,
                                            const LoopEventReport& report, time::TimePoint now);

// The same with the clock read first and the setting loaded from the
// settings file (its loader's text when that fails).
Result<void, std::string> record_loop_event(storage::Database& database,
                                            const std::optional<std::filesystem::path>& data_dir,
                                            const LoopEventReport& report);

// Every event, oldest first. The database error's display text on failure.
Result<std::vector<terminal::LoopEventRow>, std::string> list_loop_events(storage::Database& database);

// Writes every event and the counts to `dest_path` as indented JSON, in
// place; answers the number of events. `clock` gives the 7-day cutoff
// and the export time.
Result<std::uint32_t, std::string> export_loop_events(storage::Database& database,
                                                      const std::filesystem::path& dest_path,
                                                      const time::Clock& clock = time::system_clock());

}  // namespace qz::terminal
