/*
 * Records loop events in the database with each project reduced to its keyed hash, reads them back
 * and exports them as one JSON file. The shorter record_loop_event supplies the clock and the
 * setting and hands over to the longer one, which fetches the key, hashes the trimmed path and
 * inserts the event, sometimes with a session_returned row before it. The export takes its rows
 * from list_loop_events, counts over them in memory, and checks the finished text before it
 * touches the destination. Failures of the database, the key and the disk all come back as text
 * for the caller.
 */
#include "terminal/loops/loop_event_log.hpp"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <system_error>

#include "core/app_error.hpp"
#include "core/io_error.hpp"
#include "core/json/codec.hpp"
#include "core/json/indent.hpp"
#include "core/time/time_text.hpp"
#include "core/white_space.hpp"
#include "core/write_all.hpp"
#include "platform/fs/unique_fd.hpp"
#include "settings/settings_store.hpp"
#include "terminal/loops/loop_metrics_identity.hpp"
#include "terminal/loops/store/loop_runs.hpp"

namespace qz::terminal {
namespace loop_event_log_detail {

using terminal::LoopEventKind;

constexpr std::string_view kRefusedExport = "export refused: payload contained a project path field";

// Searches the whole encoded text in both spellings, so a match inside a value refuses the export
// just as a member name does.
bool names_project_path(std::string_view text) {
  return text.find("project_path") != std::string_view::npos || text.find("projectPath") != std::string_view::npos;
}

// Lists the exceptions rather than the rule: a kind added to the enum later counts as needing a
// project, and is refused without a path until it is named here.
bool needs_project(LoopEventKind kind) {
  return kind != LoopEventKind::kPairingStarted && kind != LoopEventKind::kPairingSucceeded &&
         kind != LoopEventKind::kRemoteApprovalResolved;
}

// The exported document. The weekly figure counts distinct project hashes within the cutoff, while
// the two pairing counts run over the whole log with no time limit.
struct LoopEventExport {
  std::string exported_at;
  std::vector<terminal::LoopEventRow> events;
  std::uint32_t wau_projects_last_7_days = 0;
  std::uint32_t pairing_started = 0;
  std::uint32_t pairing_succeeded = 0;
};

}  // namespace loop_event_log_detail
}  // namespace qz::terminal

// The specialisation has to come before export_loop_events, whose encode_text call needs it, and
// outside qz::terminal, because a specialisation must stand in a namespace that encloses its
// template. That is why the namespace is closed above and opened again below.
template <>
struct qz::json::RecordTraits<qz::terminal::loop_event_log_detail::LoopEventExport> {
  using R = terminal::loop_event_log_detail::LoopEventExport;
  static constexpr std::string_view name = "LoopEventExport";
  static constexpr auto fields =
      std::make_tuple(field("exportedAt", &R::exported_at), field("events", &R::events),
                      field("wauProjectsLast7Days", &R::wau_projects_last_7_days),
                      field("pairingStarted", &R::pairing_started), field("pairingSucceeded", &R::pairing_succeeded));
};

namespace qz::terminal {

Result<void, std::string> record_loop_event(storage::Database& database, bool metrics_enabled,
                                            const std::optional<std::filesystem::path>& data_dir,
                                            const LoopEventReport& report, time::TimePoint now) {
  namespace d = loop_event_log_detail;
  // Tested before anything else, so that switched-off metrics neither create a key file nor write
  // a row, and an incomplete report is no error then.
  if (!metrics_enabled) return {};
  if (!data_dir.has_value()) return fail(std::string("loop-metrics key dir: the data folder is not known"));
  // The key is fetched for events without a project too, so a pairing event also fails when no key
  // can be read or made.
  QZ_TRY(std::string key, read_or_create_loop_metrics_key(*data_dir));
  const std::string week = iso_week_label(now);

  // A project path passed along with such an event is dropped here, not hashed, and the row gets
  // no week.
  if (!d::needs_project(report.event)) {
    return terminal::insert_loop_event(
        database, report.event, {.shell = report.shell, .duration_s = report.duration_s, .kind = report.kind}, now);
  }
  // An absent path and one of white space alone both end as an empty view, and both are refused
  // below.
  const std::string_view trimmed = report.project_path ? trim_white_space(*report.project_path) : std::string_view();
  if (trimmed.empty()) {
    return fail(std::string(terminal::loop_event_kind_text(report.event)) + " requires a project path");
  }
  const std::string project_hash = hash_project_id(key, trimmed);
  if (report.event == terminal::LoopEventKind::kProjectOpened) {
    // Looked up before this event's own row goes in: that row carries the current week and would
    // hide the change of week.
    auto previous_week = terminal::latest_loop_week(database, project_hash);
    if (!previous_week.has_value()) return fail(previous_week.error().display());
    // A project opened for the first time has no previous week and gets no session_returned. With
    // "2026-W04" stored and "2026-W05" now, session_returned goes in first, then project_opened,
    // both labelled W05. Should the first insert fail, the call ends there and project_opened is
    // not recorded.
    if (previous_week->has_value() && **previous_week != week) {
      QZ_TRY_VOID(terminal::insert_loop_event(database, terminal::LoopEventKind::kSessionReturned,
                                             {.project_id_hash = project_hash, .week = week}, now));
    }
  }
  const bool weekly = report.event == terminal::LoopEventKind::kProjectOpened ||
                      report.event == terminal::LoopEventKind::kSessionReturned;
  return terminal::insert_loop_event(database, report.event,
                                    {.project_id_hash = project_hash,
                                     .shell = report.shell,
                                     .duration_s = report.duration_s,
                                     .week = weekly ? std::optional<std::string>(week) : std::nullopt,
                                     .kind = report.kind},
                                    now);
}

Result<void, std::string> record_loop_event(storage::Database& database,
                                            const std::optional<std::filesystem::path>& data_dir,
                                            const LoopEventReport& report) {
  const time::TimePoint now = time::system_clock().now();
  QZ_TRY(settings::AppSettings loaded, settings::load_app_settings());
  return record_loop_event(database, loaded.loop_metrics_enabled, data_dir, report, now);
}

Result<std::vector<terminal::LoopEventRow>, std::string> list_loop_events(storage::Database& database) {
  auto rows = terminal::list_loop_event_rows(database);
  if (!rows.has_value()) return fail(rows.error().display());
  return std::move(*rows);
}

Result<std::uint32_t, std::string> export_loop_events(storage::Database& database,
                                                      const std::filesystem::path& dest_path,
                                                      const time::Clock& clock) {
  namespace d = loop_event_log_detail;
  QZ_TRY(std::vector<terminal::LoopEventRow> rows, list_loop_events(database));
  // 604800 seconds are seven days of 24 hours, counted back from this moment and not from
  // midnight. An event recorded exactly at the cutoff still counts.
  const time::TimePoint cutoff = clock.now() - std::chrono::seconds(604800);
  d::LoopEventExport document;
  // A set, so that a project opened many times within the week counts once.
  std::set<std::string> recent_projects;
  for (const auto& row : rows) {
    if (row.event == "project_opened") {
      const auto at = time::parse_rfc3339(row.recorded_at);
      // A row whose time does not parse, or that has no hash, is left out of the weekly count but
      // stays among the exported events.
      if (at.has_value() && *at >= cutoff && row.project_id_hash.has_value()) {
        recent_projects.insert(*row.project_id_hash);
      }
    } else if (row.event == "pairing_started") {
      ++document.pairing_started;
    } else if (row.event == "pairing_succeeded") {
      ++document.pairing_succeeded;
    }
  }
  document.wau_projects_last_7_days = static_cast<std::uint32_t>(recent_projects.size());
  // Moved only after the counting loop has read the rows. From here on they live in the document,
  // which is why the returned count is taken from there.
  document.events = std::move(rows);
  document.exported_at = time::rfc3339(clock.now(), time::Fraction::kAuto, time::Offset::kNumericOffset);
  const std::string text = json::indent_compact_text(json::encode_text(document));
  // Must stay ahead of the folder creation and the open below: O_TRUNC empties an existing file at
  // once, so a refused export has to end before it.
  if (d::names_project_path(text)) return fail(std::string(d::kRefusedExport));

  std::error_code error;
  // A bare file name such as "events.json" has no parent path, and there is no folder to create
  // for it.
  if (dest_path.has_parent_path() && !dest_path.parent_path().empty()) {
    std::filesystem::create_directories(dest_path.parent_path(), error);
    if (error) return fail("export dir: " + IoError::from_errno(error.value()).display());
  }
  // Written in place: the file the user named (or a link's target) is the
  // one that holds the export, keeping its own permissions.
  fs::UniqueFd file(::open(dest_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file) return fail("export write: " + IoError::from_errno(errno).display());
  if (auto written = write_all(file.get(), text); !written.has_value()) {
    return fail("export write: " + written.error().display());
  }
  return static_cast<std::uint32_t>(document.events.size());
}

}  // namespace qz::terminal
