/*
 * Writes one changelog entry that sums up a duo run. It loads the run and its events, counts the
 * events by kind, takes the task and agent labels from the run's configuration, and inserts the
 * formatted texts under the primary session. A missing run or a failed query ends the work before
 * anything is written, whereas an unreadable configuration only leads to default texts.
 */
#include "duo/duo_completion_log.hpp"

#include <fmt/format.h>

#include "changelog/store/changelog_entries.hpp"
#include "core/ids/ids.hpp"
#include "core/time/clock.hpp"
#include "core/time/time_text.hpp"
#include "core/utf8.hpp"
#include "duo/analyst/analyst_prompt.hpp"
#include "duo/store/duo_runs.hpp"

namespace qz::duo {

namespace {

// Needs counts to be a JSON object, as count_duo_event_kinds returns, since the object pointer is
// used without a test. A missing key or a value that is no unsigned integer counts as 0.
std::uint64_t count_of(const json::Value& counts, std::string_view key) {
  const auto* value = counts.as_object()->find(key);
  return value == nullptr ? 0 : value->as_u64().value_or(0);
}

}  // namespace

Result<void, std::string> log_duo_completion(storage::Database& database, std::string_view run_id,
                                             std::string_view outcome) {
  auto run = duo::get_duo_run(database, run_id);
  if (!run) return fail(run.error().display());
  if (!run->has_value()) return fail("Duo run not found: " + std::string(run_id));
  auto events = duo::list_duo_events(database, run_id);
  if (!events) return fail(events.error().display());

  // Three of the counted kinds, concerns, dialogue exchanges and escalations, don't appear in the
  // description below.
  const json::Value counts = count_duo_event_kinds(*events);
  const json::Value config = parse_duo_config((*run)->config_json);
  // Used when the configuration is no object or has no string under "task". An empty task string
  // is taken as it is and leaves the headline at "Duo run: ".
  std::string task = "Duo-Coding run";
  if (const auto* object = config.as_object()) {
    if (const auto* member = object->find("task"); member != nullptr && member->is_string()) {
      task = *member->as_string();
    }
  }
  // The limit covers the task alone, not the "Duo run: " lead, and a cut task gets no ellipsis.
  const std::string headline = "Duo run: " + std::string(utf8_leading_characters(task, kCompletionHeadlineTaskChars));
  const std::string description =
      fmt::format("Outcome: {}. {} turns · {} agreements · {} disagreements · {} repairs · {} drift.", outcome,
                  count_of(counts, "turns"), count_of(counts, "agreements"), count_of(counts, "disagreements"),
                  count_of(counts, "repairs"), count_of(counts, "driftIncidents"));
  // The mentor's settings are stored under the key "duo", not "mentor".
  const std::string details =
      fmt::format("Primary {} · Mentor {}", duo_agent_label(config, "primary"), duo_agent_label(config, "duo"));
  const std::string id = ids::new_uuid_v4();
  const std::string stamp =
      time::rfc3339(time::system_clock().now(), time::Fraction::kAuto, time::Offset::kNumericOffset);
  // Filed under the session read from the run row, so the caller needs to pass only the run id.
  // Files and tools are left empty because the entry stands for the whole run, not for one turn's
  // edits.
  auto inserted = changelog::store::insert_changelog_entry(database, {.id = id,
                                                             .session_id = (*run)->primary_session_id,
                                                             .timestamp = stamp,
                                                             .headline = headline,
                                                             .description = description,
                                                             .category = "duo-coding",
                                                             .files_changed = "[]",
                                                             .turn_index = 0,
                                                             .technical_details = details,
                                                             .tools_summary = ""});
  if (!inserted) return fail(inserted.error().display());
  return {};
}

}  // namespace qz::duo
