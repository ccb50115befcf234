/*
 * Decides whether a Team worker session may write a set of targets, and refuses with a reason when
 * a check cannot be completed. The binding check compares the cached run with the durable role
 * row, then looks at the run's mode, the first-write lease and last the targets themselves. The
 * lease check settles once per assignment generation whether the workspace still matches the
 * planned base: it either stores a validated lease or invalidates the base, and later writes reuse
 * the stored answer. Control row, tasks, leases and claims are read afresh from the database on
 * every call; the bindings table is the only state kept in memory between calls.
 */
#include "team/admission/team_write_checks.hpp"

#include <fmt/format.h>

#include <set>

#include "agents/claude_code/session/team_write_target.hpp"
#include "core/ids/ids.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "core/log/log.hpp"
#include "core/time/clock.hpp"
#include "core/white_space.hpp"
#include "git/runner/git_wrappers.hpp"
#include "storage/database.hpp"
#include "storage/records/team_members.hpp"
#include "team/admission/team_dirty_scan.hpp"
#include "team/store/team_control.hpp"
#include "team/store/team_tasks.hpp"
#include "utils/path_glob.hpp"

namespace qz::team {

namespace team_write_checks_detail {

constexpr std::string_view kSessionTarget = "quillarbor_lib::agents::claude_code::session";

TeamWriteDecision refuse(const std::string& run_id, std::string reason) { return {run_id, std::move(reason), false}; }

// A task awaiting verification still counts as active, so its worker keeps write access until the
// status moves on. A task without an assigned session never matches.
bool is_active_assignment(const team::TeamTaskRow& task, const std::string& session_id) {
  return task.assigned_session_id == std::optional<std::string>(session_id) &&
         (task.status == "assigned" || task.status == "in_progress" || task.status == "awaiting_verification");
}

// Builds the JSON payload by hand and leaves the `reason` key out entirely when there is none, as
// for a validated lease.
void record_event(storage::Database& database, const std::string& run_id, const std::string& session_id,
                  std::string_view kind, std::uint64_t assignment_generation, std::uint64_t base_generation,
                  const std::optional<std::string>& reason) {
  std::string payload;
  json::Writer writer(payload);
  writer.begin_object();
  writer.key("assignmentGeneration");
  writer.integer(assignment_generation);
  writer.key("baseGeneration");
  writer.integer(base_generation);
  if (reason) {
    writer.key("reason");
    writer.string(*reason);
  }
  writer.end_object();
  // A lost event does not change the decision.
  (void)storage::insert_team_event(database, storage::TeamEventRow{"te_" + ids::new_uuid_v4(), run_id,
                                                                   time::unix_millis(), std::string(kind),
                                                                   session_id, std::move(payload)});
}

// The entry's paths: both sides of a rename, else the entry itself.
std::vector<std::string> entry_paths(const TeamDirtyEntry& entry) {
  // For a rename the old path comes first, so it is also tested first and is the one named in the
  // stale message if both sides qualify.
  if (!entry.original) return {entry.path};
  return {*entry.original, entry.path};
}

}  // namespace team_write_checks_detail

// Success means the worker's current assignment holds a validated lease for the current base
// generation. The cheap database checks come first; git runs only when this assignment generation
// has no lease yet.
Result<void, std::string> validate_team_first_write_lease(storage::Database& database, const storage::TeamRunRow& run,
                                                          const std::string& session_id) {
  using namespace team_write_checks_detail;
  auto control = team::get_team_run_control(database, run.id);
  if (!control.has_value()) return fail("Team base control is unavailable: " + control.error().display());
  if (!*control) return fail(std::string("Team base control is missing"));
  const auto& base = **control;
  if (base.admission_state != "open") {
    return fail(fmt::format("Team admission is {}; implementation is fenced", base.admission_state));
  }
  if (base.base_state != "valid") {
    return fail(fmt::format("Team base generation {} is {}; replan before implementation", base.base_generation,
                            base.base_state));
  }
  auto tasks = team::list_team_tasks(database, run.id);
  if (!tasks.has_value()) return fail("Team tasks are unavailable: " + tasks.error().display());
  const team::TeamTaskRow* task = nullptr;
  // The first active assignment in list order is the one checked. Its generation keys the lease,
  // the claims and the events below.
  for (const auto& candidate : *tasks) {
    if (is_active_assignment(candidate, session_id)) {
      task = &candidate;
      break;
    }
  }
  if (task == nullptr) return fail(std::string("Team worker has no active assignment generation"));
  const auto generation = task->assignment_generation;

  // Leases are keyed by run, session and assignment generation, so a reassignment with a new
  // generation finds no lease and goes through the whole base check again.
  auto lease = team::get_team_write_lease(database, run.id, session_id, generation);
  if (!lease.has_value()) return fail("Team write lease is unavailable: " + lease.error().display());
  if (*lease) {
    // Both conditions are needed: a lease validated at base generation 3 is refused once the
    // control row says 4. An existing lease is final either way, so neither HEAD nor the dirty
    // tree is inspected again.
    if ((*lease)->state == "validated" && (*lease)->base_generation == base.base_generation) return {};
    return fail((*lease)->reason.value_or("The Team write lease was invalidated"));
  }

  if (!base.base_head) return fail(std::string("Team base HEAD is missing; replan before implementation"));
  const std::filesystem::path workspace(run.workspace_path);
  auto head = git::git_stdout_trimmed(workspace, {"rev-parse", "HEAD"});
  if (!head) return fail(std::string("Team base HEAD cannot be inspected"));
  std::optional<std::string> stale;
  // A moved HEAD is already enough to make the base stale, so the dirty tree is compared only when
  // the two hashes are equal.
  if (*head != *base.base_head) {
    stale = fmt::format("STALE_BASE: HEAD moved from {} to {} after planning", *base.base_head, *head);
  } else {
    auto recorded = json::parse(base.base_dirty_paths_json);
    std::set<std::string> recorded_paths;
    // The pointer is null both for a failed parse and for JSON that is not an array. The two
    // checks below tell these apart, and the parse error has to be tested first for its own
    // message to be reported.
    const json::Array* list = recorded.has_value() ? recorded->as_array() : nullptr;
    if (!recorded.has_value()) return fail("Team dirty-base record is malformed: " + recorded.error().display());
    if (list == nullptr) return fail(std::string("Team dirty-base record is malformed: expected an array of strings"));
    for (const auto& item : *list) {
      if (!item.is_string()) return fail(std::string("Team dirty-base record is malformed: expected an array of strings"));
      recorded_paths.insert(*item.as_string());
    }
    auto dirty = scan_workspace_dirty_entries(workspace);
    if (!dirty.has_value()) return fail("Team dirty tree cannot be inspected: " + dirty.error());
    auto claims = team::list_team_claims(database, run.id, true);
    if (!claims.has_value()) return fail("Team claims are unavailable: " + claims.error().display());
    // A claim counts as the worker's own only if session, task and generation all agree, so a
    // claim left from an earlier generation of the same task does not match here.
    auto own_claim_matches = [&](const std::string& path) {
      for (const auto& claim : *claims) {
        if (claim.session_id == session_id && claim.task_id == task->id && claim.generation == generation &&
            utils::path_matches_glob(claim.path_glob, path)) {
          return true;
        }
      }
      return false;
    };
    auto other_claim_matches = [&](const std::string& path) {
      for (const auto& claim : *claims) {
        if (claim.session_id != session_id && utils::path_matches_glob(claim.path_glob, path)) return true;
      }
      return false;
    };
    // Looks for a dirty path that was not there at planning time and that matters to this worker.
    // With `a.cpp` recorded, a plain edit of it is skipped, but a rename of `a.cpp` to `b.cpp` is
    // not, because `b.cpp` is unrecorded; then both sides are tested.
    for (const auto& entry : *dirty) {
      const auto paths = entry_paths(entry);
      bool all_recorded = true;
      for (const auto& path : paths) all_recorded = all_recorded && recorded_paths.contains(path);
      if (all_recorded) continue;
      for (const auto& path : paths) {
        // Teammates work in the same tree, so a new change is tolerated only when another session
        // claims the path and this worker does not. A path claimed by both, or by nobody, makes
        // the base stale.
        if (own_claim_matches(path) || !other_claim_matches(path)) {
          stale = fmt::format("STALE_BASE: `{}` changed after planning and before this worker's first write", path);
          break;
        }
      }
      if (stale) break;
    }
  }

  // The invalidation is stored before the event and before the refusal, so the event is written
  // only for a base that was really invalidated.
  if (stale) {
    auto invalidated = team::invalidate_team_base(database, run.id, session_id, generation, base.base_generation,
                                                     *stale, time::unix_millis());
    if (!invalidated.has_value()) return fail("Could not invalidate stale Team base: " + invalidated.error().display());
    record_event(database, run.id, session_id, "stale_base_detected", generation, base.base_generation, stale);
    return fail(*stale);
  }
  // Passes the base generation read at the start. A false result means the base changed while git
  // was running, and the write is refused rather than leased against an outdated base.
  auto validated = team::validate_team_write_lease(database, run.id, session_id, generation, base.base_generation,
                                                      time::unix_millis());
  if (!validated.has_value()) return fail("Could not validate Team write lease: " + validated.error().display());
  if (!*validated) return fail(std::string("Team base changed while the first-write lease was being validated"));
  record_event(database, run.id, session_id, "first_write_base_validated", generation, base.base_generation,
               std::nullopt);
  return {};
}

// An empty result means "not a Team worker" and hands the decision back to the caller, so the
// cache matters: once a session is recorded as a worker, a missing or unreadable durable binding
// becomes a refusal instead of an empty result.
std::optional<TeamWriteDecision> check_team_session_binding(storage::Database& database, TeamSessionBindings& bindings,
                                                            const std::string& session_id,
                                                            const std::vector<std::string>& targets) {
  using namespace team_write_checks_detail;
  const auto cached = bindings.run_of(session_id);
  auto binding = storage::get_session_team_role(database, session_id);
  if (!binding.has_value()) {
    QZ_LOG_WARN(kSessionTarget, "[team approval] cannot inspect session binding: {}", binding.error().display());
    if (!cached) return std::nullopt;
    return refuse(*cached, "Team worker binding is unavailable: " + binding.error().display());
  }
  // Needs a row, a run id and the role `worker` together. A lead therefore counts as no worker
  // here and gets an empty result unless the cache already ties the session to a run.
  const bool worker = *binding && (*binding)->first && (*binding)->second == std::optional<std::string>("worker");
  if (!worker) {
    if (!cached) return std::nullopt;
    return refuse(*cached, "The Team worker's durable binding is missing or inconsistent");
  }
  const std::string run_id = *(*binding)->first;
  if (cached && *cached != run_id) {
    return refuse(*cached, fmt::format("The Team worker binding changed from run {} to {}", *cached, run_id));
  }
  // Recorded before the remaining checks, so even a write refused below leaves the session known
  // as a worker for later calls.
  bindings.record(session_id, run_id);

  auto run = storage::get_team_run(database, run_id);
  if (!run.has_value()) return refuse(run_id, "Team run metadata is unavailable: " + run.error().display());
  if (!*run) return refuse(run_id, "Team run metadata is missing");
  const bool strict = (*run)->mode == "strict";
  // Only `strict` and `advisory` are accepted; an unknown mode is refused instead of falling back
  // to the looser one.
  if (!strict && (*run)->mode != "advisory") {
    return refuse(run_id, fmt::format("Team run mode `{}` is invalid; worker writes fail closed", (*run)->mode));
  }
  if (targets.empty()) return refuse(run_id, "Codex did not identify a file path for this write");
  if (auto lease = validate_team_first_write_lease(database, **run, session_id); !lease.has_value()) {
    return refuse(run_id, lease.error());
  }

  if (!strict) {
    // Advisory mode only requires each target to resolve against the workspace; claims are not
    // consulted.
    for (const auto& target : targets) {
      auto resolved = agents::resolve_team_write_target((*run)->workspace_path, target);
      if (!resolved.has_value()) return refuse(run_id, resolved.error());
    }
    return TeamWriteDecision{run_id, "Every file is inside the Team workspace and the base lease is current", true};
  }
  auto claims = team::list_team_claims(database, run_id, true);
  if (!claims.has_value()) return refuse(run_id, "Team claims are unavailable: " + claims.error().display());
  // Every target has to pass, and the first that fails refuses the whole write.
  for (const auto& target : targets) {
    auto resolved = agents::resolve_team_write_target((*run)->workspace_path, target);
    if (!resolved.has_value()) return refuse(run_id, resolved.error());
    // The worker's own claim wins over any other session's, whatever their order.
    if (utils::any_named_pattern_matches(
            *claims, session_id, *resolved, [](const auto& claim) -> const std::string& { return claim.session_id; },
            [](const auto& claim) -> const std::string& { return claim.path_glob; })) {
      continue;
    }
    // Reached only when no claim of this worker covers the path, so this loop cannot allow
    // anything; it just finds an owner to name in the refusal.
    for (const auto& claim : *claims) {
      if (utils::path_matches_glob(claim.path_glob, *resolved)) {
        return refuse(run_id, fmt::format("`{}` belongs to Team member {} (task {})", *resolved, claim.session_id,
                                          claim.task_id));
      }
    }
    return refuse(run_id, fmt::format("`{}` is not claimed in STRICT mode", *resolved));
  }
  return TeamWriteDecision{run_id, "Every file is inside this worker's active Team claim", true};
}

}  // namespace qz::team
