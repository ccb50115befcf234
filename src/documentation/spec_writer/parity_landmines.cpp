/*
 * Turns failed parity results into notes in the project's recall vault. The background loop takes
 * the pairs in order, skips passed ones, and for each other pair waits for the vault's lock and
 * runs parity_failure_to_landmine on the blocking pool. That call lets through only details that
 * speak of a handler gap, builds a note and has it compared with the stored ones, to add an
 * occurrence, supersede an older note or create a new one. Started tasks register a stop flag in a
 * shared list, through which the exit clean-up reaches them.
 */
#include "documentation/spec_writer/parity_landmines.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/detached.hpp>
#include <mutex>
#include <unordered_set>

#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/white_space.hpp"
#include "documentation/spec_writer/project_tree.hpp"
#include "documentation/spec_writer/spec_writer_text.hpp"
#include "recall/harvester/note_recurrence.hpp"
#include "recall/index/note_ingest.hpp"
#include "recall/index/note_slug.hpp"
#include "recall/index/parsed_note.hpp"
#include "recall/vault/vault_files.hpp"
#include "recall/vault/vault_overview.hpp"
#include "recall/vault/vault_rows.hpp"
#include "storage/database.hpp"

namespace qz::documentation {
namespace {

using recall::ParityToLandmineOutcome;
namespace outcome = recall::parity_to_landmine_outcome;

// "parity-" and the UTC time to the second, with the nanoseconds when asked.
std::string parity_stamp(time::TimePoint now, bool with_nanoseconds) {
  // Floored so that the seconds print without a fraction and the remainder below is never
  // negative. For 2024-03-05 06:07:08 and 42 ns the long form is "parity-20240305060708000000042";
  // the zero padding keeps its length fixed.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  std::string stamp = fmt::format("parity-{:%Y%m%d%H%M%S}", seconds);
  if (with_nanoseconds) {
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds).count();
    stamp += fmt::format("{:09}", nanos);
  }
  return stamp;
}

std::string landmine_body(const ParityLandmineInput& input) {
  std::string callers;
  for (const auto& caller : input.caller_paths) {
    if (!callers.empty()) callers += ", ";
    callers += "`" + caller + "`";
  }
  // Reached when the request named no caller, even though the check itself then searched the whole
  // project.
  if (callers.empty()) callers = "(none)";
  return fmt::format(
      "## What the parity check found\n\n{}\n\n## Future trigger\n\nAny spec touching the caller or handler path must "
      "verify that action `{}` is wired end-to-end. Caller paths: {}; handler path: `{}`.\n",
      input.detail, input.action, callers, input.handler_path);
}

// The title depends only on the action and on whether the detail mentions a stub, and the id is
// the slug of the title. Repeated failures of one kind for one action therefore arrive with the
// same id.
recall::ParsedNote landmine_note(const ParityLandmineInput& input, const time::Clock& clock) {
  const bool stub = ascii_lower(input.detail).find("stub") != std::string::npos;
  recall::ParsedNote note;
  note.title = stub ? fmt::format("Cross-system action `{}` has a stub handler", input.action)
                    : fmt::format("Cross-system action `{}` has no handler", input.action);
  note.id = recall::slugify_note_id(note.title);
  note.type = recall::NoteType::kLandmine;
  note.status = recall::NoteStatus::kActive;
  note.trust = recall::TrustLevel::kHigh;
  note.discovered = recall::utc_date(clock);
  note.last_verified = note.discovered;
  // Caller paths are compared after trimming here, so "src/ui" and " src/ui " give one source path
  // although parity_landmine_input keeps both. The handler path follows, unless it is blank or
  // already listed.
  std::unordered_set<std::string> taken;
  for (const auto& caller : input.caller_paths) {
    std::string trimmed(trim_white_space(caller));
    if (trimmed.empty() || !taken.insert(trimmed).second) continue;
    note.source_paths.push_back(std::move(trimmed));
  }
  if (!is_blank(input.handler_path) && !taken.contains(std::string(input.handler_path))) {
    note.source_paths.emplace_back(input.handler_path);
  }
  // The first occurrence is this failure itself. Its stamp fills the commit field and carries
  // nanoseconds, which tells apart two notes made within the same second.
  note.prior_occurrences.push_back({.commit = parity_stamp(clock.now(), true),
                                    .date = note.discovered,
                                    .location = std::string(input.handler_path)});
  note.tags = {"parity-fail", "cross-system"};
  note.body = landmine_body(input);
  return note;
}

// The stop flags of the running tasks.
struct RunningTasks {
  std::mutex mutex;
  std::vector<std::weak_ptr<std::atomic<bool>>> stops;
};

RunningTasks& running_tasks() {
  // Never destroyed, so the list can still be used while other static objects are being torn down
  // at exit.
  static auto* tasks = new RunningTasks();
  return *tasks;
}

// Drops the flags of finished tasks before adding the new one, which keeps the list from growing
// with every start. The caller must hold the returned pointer, as the list alone does not.
std::shared_ptr<std::atomic<bool>> register_task() {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto& tasks = running_tasks();
  std::lock_guard lock(tasks.mutex);
  std::erase_if(tasks.stops, [](const auto& weak) { return weak.expired(); });
  tasks.stops.push_back(stop);
  return stop;
}

// Pairs, root and flag are taken by value and so live in the coroutine frame across every
// suspension; the database is only referenced. A null flag means the run cannot be stopped.
boost::asio::awaitable<void> run_until_stopped(std::vector<ParityPair> pairs, storage::Database& database,
                                               std::string project_root, std::shared_ptr<std::atomic<bool>> stop) {
  auto& vault_lock = recall::vault_mutex_for(recall::vault_folder_of(project_root));
  for (const auto& pair : pairs) {
    if (stop && stop->load()) co_return;
    if (pair.result.status == "PASS") continue;
    const ParityLandmineInput input = parity_landmine_input(pair);
    auto guard = co_await vault_lock.lock();
    // Checked again because the wait for the lock can be long and a stop may have come meanwhile.
    // The guard then stays held until this pair's outcome is logged.
    if (stop && stop->load()) co_return;
    auto done = co_await rt::run_blocking([&] { return parity_failure_to_landmine(database, project_root, input); });
    // Two layers of failure: the outer one comes from running on the pool, the inner one from the
    // vault work. Both are only logged, and the loop goes on with the next pair.
    if (!done.has_value()) {
      QZ_LOG_WARN(kSpecWriterLogTarget, "[recall.parity_to_landmine] failed: {}", done.error().display());
    } else if (!done->has_value()) {
      QZ_LOG_WARN(kSpecWriterLogTarget, "[recall.parity_to_landmine] failed: {}", done->error().display());
    } else {
      QZ_LOG_INFO(kSpecWriterLogTarget, "[recall.parity_to_landmine] {}", recall::debug_form(**done));
    }
  }
}

}  // namespace

// Action, handler path and detail are views into the pair, so it must outlive the returned input.
// Repeats are matched exactly, keeping the first place: "a", "b", "a" gives "a", "b".
ParityLandmineInput parity_landmine_input(const ParityPair& pair) {
  ParityLandmineInput input{.action = pair.request.action,
                            .caller_paths = {},
                            .handler_path = pair.request.handler_path,
                            .detail = pair.result.detail};
  if (!is_blank(pair.request.caller_path)) input.caller_paths.push_back(pair.request.caller_path);
  for (const auto& caller : pair.request.caller_paths) {
    if (is_blank(caller)) continue;
    if (std::find(input.caller_paths.begin(), input.caller_paths.end(), caller) != input.caller_paths.end()) continue;
    input.caller_paths.push_back(caller);
  }
  return input;
}

bool detail_names_handler_gap(std::string_view detail) {
  const std::string lower = ascii_lower(detail);
  // Comes first because a passing detail also quotes the searched name, which could itself contain
  // one of the phrases below.
  if (lower.find("stub-free") != std::string::npos) return false;
  // Must be written in lower case, since they are compared with the lowered detail.
  constexpr std::array<std::string_view, 12> kGapPhrases = {"does not reference", "has not been implemented",
                                                            "notimplemented",     "todo: implement",
                                                            "unknown action",     "return 501",
                                                            "returns 501",        "has a stub",
                                                            "is a stub",          "# stub",
                                                            "missing handler",    "no handler"};
  return std::any_of(kGapPhrases.begin(), kGapPhrases.end(),
                     [&](std::string_view phrase) { return lower.find(phrase) != std::string::npos; });
}

// Returns Skipped before the vault is touched when the detail names no handler gap. Otherwise the
// first step that fails returns its error and the later ones do not run. In each branch the note
// file is written before the note is ingested into the database.
Result<ParityToLandmineOutcome, recall::RecallVaultError> parity_failure_to_landmine(storage::Database& database,
                                                                                     const std::string& project_root,
                                                                                     const ParityLandmineInput& input,
                                                                                     const time::Clock& clock) {
  if (!detail_names_handler_gap(input.detail)) return ParityToLandmineOutcome{outcome::Skipped{}};
  const std::filesystem::path vault_root = recall::vault_folder_of(project_root);
  QZ_TRY_VOID(recall::ensure_vault_folder(project_root));
  QZ_TRY(const std::int64_t vault_id,
         recall::open_recall_vault_row(database, project_root, vault_root.string(), false, clock));
  recall::ParsedNote note = landmine_note(input, clock);
  const std::string handler(input.handler_path);
  // The short stamp, without nanoseconds, goes to the comparison, together with the handler as the
  // location of this occurrence.
  QZ_TRY(const auto verdict, recall::find_similar_recall_note(database, vault_root, vault_id, note,
                                                              parity_stamp(clock.now(), false), handler, clock));
  if (const auto* recurrence = std::get_if<recall::NoteRecurrence>(&verdict)) {
    QZ_TRY(const recall::ParsedNote existing,
           recall::record_note_recurrence(vault_root, recurrence->file_path, recurrence->occurrence,
                                          recurrence->recurring, clock));
    // Ingests the stored note as returned with its new occurrence, not the note built above, which
    // is dropped in this branch.
    QZ_TRY_VOID(recall::ingest_recall_note(database, vault_id, existing, recurrence->file_path, clock));
    const bool bumped = recurrence->recurring;
    return ParityToLandmineOutcome{outcome::Recurrence{.note_id = recurrence->note_id, .bumped_to_recurring = bumped}};
  }
  if (const auto* superseded = std::get_if<recall::SupersedeNote>(&verdict)) {
    QZ_TRY_VOID(recall::mark_note_superseded(vault_root, superseded->file_path, clock));
    // Read back after marking, so that the superseded state is what gets ingested.
    QZ_TRY(const recall::ParsedNote older, recall::read_vault_note(vault_root, superseded->file_path, clock));
    QZ_TRY_VOID(recall::ingest_recall_note(database, vault_id, older, superseded->file_path, clock));
    // Added before the new note is written, so both its file and its ingested form link to the
    // older one.
    note.links.push_back("[[" + superseded->note_id + "]]");
    QZ_TRY(const auto written, recall::write_recall_note_file(vault_root, note));
    QZ_TRY_VOID(recall::ingest_recall_note(database, vault_id, note, vault_relative_path(vault_root, written), clock));
    return ParityToLandmineOutcome{outcome::Superseded{.old_note_id = superseded->note_id, .new_note_id = note.id}};
  }
  QZ_TRY(const auto written, recall::write_recall_note_file(vault_root, note));
  QZ_TRY_VOID(recall::ingest_recall_note(database, vault_id, note, vault_relative_path(vault_root, written), clock));
  return ParityToLandmineOutcome{outcome::Created{.note_id = note.id}};
}

boost::asio::awaitable<void> run_parity_landmine_task(std::vector<ParityPair> pairs, storage::Database& database,
                                                      std::string project_root) {
  co_await run_until_stopped(std::move(pairs), database, std::move(project_root), nullptr);
}

void start_parity_landmine_task(const boost::asio::any_io_executor& executor, std::vector<ParityPair> pairs,
                                storage::Database& database, std::string project_root) {
  if (!spec_writer_recall_on()) return;
  // The flag is registered here, not inside the task, so a stop that comes before the coroutine
  // first runs still reaches it. The strand keeps the task's steps from overlapping on an executor
  // with several threads.
  boost::asio::co_spawn(
      boost::asio::make_strand(executor),
      run_until_stopped(std::move(pairs), database, std::move(project_root), register_task()),
      boost::asio::detached);
}

// Only sets the flags and does not wait: a pair already being written is finished. Runs begun
// through run_parity_landmine_task have no flag and are not reached.
void stop_parity_landmine_tasks() {
  auto& tasks = running_tasks();
  std::lock_guard lock(tasks.mutex);
  for (const auto& weak : tasks.stops) {
    if (auto stop = weak.lock()) stop->store(true);
  }
}

}  // namespace qz::documentation
