/*
 * Takes a decoded request from its session id up to the hand-over to start_prepared_session.
 * start_new_session owns one CreationContext and lends it to run_session_creation, whose steps
 * each check a part of the request and write what they settled into the context for the steps
 * after them. The order matters: the id claims come first, then the worktree lifecycle lock, then
 * the checks, and only prepare_workspace makes or reattaches a worktree. A refusal is an error
 * text that ends the run at once. Database and git work is sent to the blocking pool.
 */
#include "session_flows/create/session_creation.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <boost/asio/this_coro.hpp>

#include "agents/agent_spawn_config.hpp"
#include "agents/app_state.hpp"
#include "core/app_error.hpp"
#include "core/ids/ids.hpp"
#include "core/log/log.hpp"
#include "core/overload.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/runtime/runtime.hpp"
#include "core/text_debug.hpp"
#include "core/time/time_text.hpp"
#include "core/white_space.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/runner/repository_programs.hpp"
#include "git/worktrees/checkout_containment.hpp"
#include "merge_integration/repository_mutation_guard.hpp"
#include "orchestration/managed/frozen_step_profile.hpp"
#include "platform/dirs/app_paths.hpp"
#include "session_flows/create/session_creation_internal.hpp"
#include "session_flows/create/session_start_record.hpp"
#include "sessions/orchestration_admission.hpp"
#include "sessions/orchestration_binding.hpp"
#include "sessions/session_records.hpp"
#include "sessions/session_request_rules.hpp"
#include "sessions/start_provisioning.hpp"
#include "sessions/start_validators.hpp"
#include "settings/settings_store.hpp"
#include "storage/database.hpp"
#include "storage/records/session_lookups.hpp"
#include "storage/records/team_members.hpp"
#include "storage/records/team_runs.hpp"
#include "worktree/create/session_worktree.hpp"
#include "worktree/create/worktree_source.hpp"
#include "worktree/disk/admission.hpp"
#include "worktree/disk/session_arguments.hpp"

namespace qz::session_flows {

void emit_session_start_progress(const shell::ApplicationHandle& app, std::string_view session_id, unsigned percent,
                                 std::string_view stage) {
  // The cap comes before the narrowing to eight bits. A percent of 300 is reported as 100; cast
  // directly it would wrap to 44.
  const sessions::SessionProgressPayload payload{.percent = static_cast<std::uint8_t>(std::min(percent, 100U)),
                                                 .stage = std::string(stage)};
  // The id is part of the event's name, so a listener hears only the start it subscribed to.
  app.emit(fmt::format("session-start-progress-{}", session_id), payload);
}

namespace session_creation_detail {

using Refusal = Result<void, std::string>;

// A blocking step on the pool; a failed task gives "{what} task failed: {error}".
template <class F>
boost::asio::awaitable<Result<std::invoke_result_t<F&>, std::string>> run_step(std::string_view what, F job) {
  // The result has two layers when the job itself returns a Result: the outer one says whether the
  // task ran, the inner one is the job's own answer. Callers with such a job therefore unwrap
  // twice, and forgetting the second time would let a refusal pass unnoticed.
  auto done = co_await rt::run_blocking(std::move(job));
  if (!done) co_return fail(fmt::format("{} task failed: {}", what, done.error().display()));
  co_return std::move(*done);
}

// Folds absent and blank into one case: "  " gives nothing, " abc " gives "abc". Callers use it
// where an empty text must count as not given.
std::optional<std::string> non_blank_trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed(trim_white_space(*text));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Reads the superseded id from the context, not from the request, so check_identity must have
// stored the trimmed one before this is called. An absent mustReuseExactWorktree counts as false.
sessions::StartFreshness freshness_of(const CreationContext& run) {
  return sessions::StartFreshness{.resume_cli_session_id = run.request.resume_cli_session_id,
                                  .resume_worktree_path = run.request.resume_worktree_path,
                                  .resume_branch = run.request.resume_branch,
                                  .must_reuse_exact_worktree = run.request.must_reuse_exact_worktree.value_or(false),
                                  .superseded_session_id = run.superseded_id};
}

// Steps 1 to 3: the id, the superseded id and the initial context; nothing
// is locked yet.
Refusal check_identity(CreationContext& run) {
  const auto& request = run.request;
  if (request.requested_session_id) {
    auto parsed = worktree::parse_uuid_text(*request.requested_session_id);
    if (!parsed) return fail(std::string("requestedSessionId must be a valid UUID"));
    // The parser's text becomes the id, not the text the request carried, so later look-ups and
    // claims use one spelling.
    run.session_id = std::move(*parsed);
  } else {
    run.session_id = ids::new_uuid_v4();
  }
  // A blank superseded id means that nothing is superseded. It is set before the next statement
  // because freshness_of reads it.
  run.superseded_id = non_blank_trimmed(request.superseded_session_id);
  QZ_TRY(run.initial_context,
         sessions::validate_initial_context(request.initial_context, request.isolation, freshness_of(run)));
  return {};
}

// Step 4: the new id's claim, then the superseded id's when it differs.
Refusal take_claims(CreationContext& run) {
  auto& state = run.app_state();
  // The claim is stored in the context, so it outlasts this function and covers the steps that
  // follow.
  QZ_TRY(auto claim, agents::begin_session_lifecycle_transition(state.lifecycle_transitions, run.session_id));
  run.claim.emplace(std::move(claim));
  if (run.superseded_id) {
    // The same id on both sides means the session is recovered under its own id. It is claimed
    // already, so no second claim is asked for; the flag records the case for the later steps.
    if (*run.superseded_id == run.session_id) {
      run.recovery_in_place = true;
    } else {
      QZ_TRY(auto superseded, agents::begin_session_lifecycle_transition(state.lifecycle_transitions,
                                                                         *run.superseded_id));
      run.superseded_claim.emplace(std::move(superseded));
    }
  }
  return {};
}

// Steps 6 to 9.
boost::asio::awaitable<Refusal> check_ownership_and_id(CreationContext& run) {
  const auto& request = run.request;
  // A purpose on its own is refused before any database work. The reverse, an owner without a
  // purpose, goes to the parser below, which decides on it.
  if (!request.orchestration_owner && request.orchestration_purpose) {
    co_return fail(std::string("Orchestration session purpose requires an explicit owner"));
  }
  std::optional<agents::OrchestrationSessionPurpose> purpose;
  if (request.orchestration_owner) {
    QZ_CO_TRY(purpose, sessions::parse_orchestration_session_purpose(request.orchestration_purpose));
  }
  auto* state = run.state;
  // The orchestration's own registries know no session until orchestration
  // puts them in: then an explicit owner is never proven, and an id that
  // the durable tables list is never open to a plain creation.
  auto ownership = [state, id = run.session_id, owner = request.orchestration_owner, purpose]() -> Refusal {
    return sessions::admit_orchestration_session_ownership(state->database.get(), *state->managed_session_cancellation,
                                                           id, owner, purpose);
  };
  QZ_CO_TRY(auto owner_checked, co_await run_step("Orchestration ownership", std::move(ownership)));
  // The second unwrapping: the statement above only established that the task ran, this one passes
  // on the admission's own refusal.
  QZ_CO_TRY_VOID(std::move(owner_checked));
  auto database = state->database;
  auto guard = [database, project = request.project_path] {
    return merge_integration::guard_repository_mutation(*database, project);
  };
  QZ_CO_TRY(auto guarded, co_await run_step("Repository mutation guard", std::move(guard)));
  QZ_CO_TRY_VOID(std::move(guarded));
  if (run.superseded_id) {
    auto read = [database, superseded = run.superseded_id] {
      // The reader keeps two cases apart: an empty optional for a session without a row, and a
      // filled one for a row, whatever base tree that row holds.
      const sessions::StoredWorkspaceReader reader =
          [database](std::string_view id) -> Result<std::optional<sessions::StoredWorkspaceBaseTree>> {
        QZ_TRY(auto info, storage::get_session_workspace_info(*database, id));
        if (!info) return std::optional<sessions::StoredWorkspaceBaseTree>();
        return std::optional(sessions::StoredWorkspaceBaseTree{std::move(info->base_tree_sha)});
      };
      return sessions::read_recovery_base_tree(superseded, reader);
    };
    QZ_CO_TRY(run.recovery_base_tree, co_await run_step("Recovery base tree", std::move(read)));
  }
  // An id is in use while a session or an agent holds it: a spec-writer
  // helper's agent is live without a session record, and a session started
  // under its id would take the helper's place among the agents.
  const bool in_use = state->live_sessions.lock()->contains(run.session_id) ||
                      (co_await state->live_agents.lock())->contains(run.session_id);
  if (in_use) co_return fail(std::string("A session with the requested id already exists"));
  co_return Refusal{};
}

// Translates the outcome of the source check into the readiness values that
// normalize_session_isolation takes. Only the failed check carries a text along. No start revision
// is passed, which fits its one caller: decide_and_admit_workspace probes only when the request
// names no ref and no base.
sessions::WorktreeReadiness probe_worktree_readiness(const std::filesystem::path& project) {
  namespace r = sessions::readiness;
  return std::visit(Overload{
                        [](const worktree::SourceNotAWorkTree&) -> sessions::WorktreeReadiness { return r::NotWorkTree{}; },
                        [](const worktree::SourceWithoutTree&) -> sessions::WorktreeReadiness { return r::NoStartPoint{}; },
                        [](const worktree::SourceFolderMissing&) -> sessions::WorktreeReadiness {
                          return r::ProjectAbsentAtStart{};
                        },
                        [](const worktree::SourceCheckFailed& failed) -> sessions::WorktreeReadiness {
                          return r::ProbeFailed{failed.message};
                        },
                        [](const worktree::SourceReady&) -> sessions::WorktreeReadiness { return r::Ready{}; },
                    },
                    worktree::verify_worktree_source(project, std::nullopt));
}

// The workspace-identity fields that rule out an automatic fall-back.
bool pins_no_workspace(const CreationContext& run) {
  const auto& request = run.request;
  // Tests for presence, not content: a resumeBranch of "" already counts as pinned and rules the
  // fall-back out. The superseded id is the exception, since check_identity turned a blank one
  // into nothing.
  return !request.new_worktree_from_ref && !request.initial_context && !request.worktree_base_sha &&
         !run.superseded_id && !request.resume_branch && !request.resume_worktree_path &&
         !request.resume_cli_session_id;
}

// Workspace steps 1 to 6: the isolation to admit and the disk admission.
boost::asio::awaitable<Refusal> decide_and_admit_workspace(CreationContext& run) {
  const auto& request = run.request;
  // An absent isolation means the shared checkout. Trimming matters for the comparison below,
  // where " worktree " must count as "worktree".
  const std::string isolation(trim_white_space(request.isolation.value_or("shared")));
  QZ_CO_TRY(run.exact_recovery,
            sessions::validate_exact_worktree_recovery(request.must_reuse_exact_worktree.value_or(false), isolation,
                                                       request.resume_worktree_path, request.resume_branch));
  // The probe is worth its git work only if its answer may change the outcome, that is for a
  // worktree request which allows the shared checkout and pins no workspace. In the other cases
  // readiness stays empty, and the normalization is told so through the probe flag.
  const bool probe = isolation == "worktree" && request.allow_shared_fallback.value_or(false) &&
                     !run.exact_recovery && pins_no_workspace(run);
  std::optional<sessions::WorktreeReadiness> readiness;
  if (probe) {
    auto job = [project = run.project()] { return probe_worktree_readiness(project); };
    QZ_CO_TRY(readiness, co_await run_step("Worktree readiness", std::move(job)));
  }
  QZ_CO_TRY(run.admission_isolation, sessions::normalize_session_isolation(request.isolation, probe, readiness));
  // For a shared admission both reattach fields stay empty, so the disk admission does not count a
  // worktree that will not be used.
  if (run.admission_isolation == "worktree") {
    run.reattach_path = request.resume_worktree_path;
    run.reattach_branch = request.resume_branch;
  }
  auto admit = [project = run.project(), isolation = run.admission_isolation, path = run.reattach_path,
                branch = run.reattach_branch] {
    return worktree::admit_session_disk_space(project, isolation, path, branch);
  };
  QZ_CO_TRY(auto admitted, co_await run_step("Session disk admission", std::move(admit)));
  // Still the inner result: a refusal by the disk admission reaches the caller from here as it is.
  co_return admitted;
}

// Step 12: a Team worker joins only a running Team run, in a free slot, on
// its lead's exact workspace.
Refusal admit_team_worker(CreationContext& run) {
  const auto& request = run.request;
  // Neither field given is an ordinary session and passes. Exactly one given is refused below,
  // since a slot means nothing without its run and a run needs a slot.
  if (!request.team_run_id && !request.team_slot) return {};
  if (!request.team_run_id || !request.team_slot) {
    return fail(std::string("teamRunId and teamSlot must be supplied together."));
  }
  // Relies on run.agent, which run_session_creation settles just before this step.
  if (run.agent != agents::AgentId::kCodex) return fail(std::string("Team workers must use the Codex agent."));
  if (request.resume_cli_session_id || run.superseded_id || request.initial_context) {
    return fail(std::string("A fresh Team worker cannot use resume, handover, or initialContext fields."));
  }
  const std::string& run_id = *request.team_run_id;
  const std::uint32_t slot = *request.team_slot;
  auto& database = *run.app_state().database;
  auto team_run = storage::get_team_run(database, run_id);
  if (!team_run.has_value()) return fail(team_run.error().display());
  if (!*team_run) return fail(fmt::format("Unknown Team run {}", run_id));
  const auto& found = **team_run;
  // A run paused for quota accepts workers as well; any other status is refused and named in the
  // message.
  if (found.status != "running" && found.status != "quota_paused") {
    return fail(fmt::format("Team run {} is not accepting workers (status {}).", run_id, found.status));
  }
  // The upper bound is exclusive. With a multiplier of 4 the slots 1, 2 and 3 pass, while 0 and 4
  // are refused with the range 1..3. The slot is widened to a signed 64-bit value so that the
  // comparison does not mix signs.
  if (slot < 1 || static_cast<std::int64_t>(slot) >= found.multiplier) {
    return fail(fmt::format("Team worker slot {} is outside this run's 1..{} range.", slot, found.multiplier - 1));
  }
  if (request.project_path != found.project_path) return fail(std::string("Team worker projectPath does not match its lead."));
  auto members = storage::list_team_members(database, run_id);
  if (!members.has_value()) return fail(members.error().display());
  if (std::ranges::any_of(*members, [&](const storage::TeamMemberRow& member) { return member.slot == slot; })) {
    return fail(fmt::format("Team worker slot {} is already occupied.", slot));
  }
  auto lead = storage::get_session_workspace_info(database, found.lead_session_id);
  if (!lead.has_value()) return fail(lead.error().display());
  if (!*lead) return fail(std::string("The Team lead session no longer exists."));
  // Compared as given, without trimming: " worktree " does not match a lead on "worktree".
  // Optional values must agree in presence too, so a lead without a branch accepts only a request
  // without one.
  if (request.isolation.value_or("shared") != (*lead)->isolation ||
      request.resume_worktree_path != (*lead)->worktree_path || request.resume_branch != (*lead)->branch) {
    return fail(std::string("Team worker workspace identity does not exactly match its lead."));
  }
  // Set last, so a refused worker leaves no binding in the context.
  run.team = TeamWorkerBinding{.run_id = run_id, .slot = slot};
  return {};
}

// Steps 13 and 14: the model and the effort.
Refusal settle_model_and_effort(CreationContext& run, const std::optional<std::string>& default_effort) {
  const auto& request = run.request;
  // targetModelOverride replaces model completely. When both are present, model is neither
  // validated nor used.
  const auto requested_model = request.target_model_override ? request.target_model_override : request.model;
  QZ_TRY(auto model, sessions::validate_target_model_override(requested_model));
  // Handed over as a function, so the settings are read only if the resolution calls it, and not
  // for a start that settles its model without them.
  const sessions::SelectedModelLoader load_selected_model = []() -> Result<std::optional<std::string>, std::string> {
    QZ_TRY(auto loaded, settings::load_app_settings());
    return std::move(loaded.opencode.selected_model);
  };
  run.model = sessions::resolve_opencode_session_model(run.agent, std::move(model), load_selected_model);
  // Two passes build the effort in layers. The first takes the request's effort with the agent's
  // default as its second argument; its result then takes the default's place in the pass for
  // targetEffortOverride. The override is thus the last word, and each given value is validated.
  QZ_TRY(auto effort, sessions::validate_target_effort_override(request.effort, default_effort));
  QZ_TRY(run.effort, sessions::validate_target_effort_override(request.target_effort_override, std::move(effort)));
  return {};
}

// Step 15: a session a step owns runs on exactly the project, isolation,
// agent, model and effort its step froze. Blocking (the main database).
Refusal check_frozen_route(const CreationContext& run) {
  const auto& request = run.request;
  if (!request.orchestration_owner) return {};
  // Parsed again because check_ownership_and_id keeps its parsed purpose to itself.
  QZ_TRY(const auto purpose, sessions::parse_orchestration_session_purpose(request.orchestration_purpose));
  QZ_TRY(const auto profile, orchestration::managed::resolve_frozen_step_profile(
                                 *run.state->database, *request.orchestration_owner, purpose));
  const sessions::OrchestrationSessionBinding binding{
      .project_path = profile.project_path,
      .worktree_path = profile.worktree_path,
      .isolation = profile.isolation,
      .agent_route = profile.agent,
      .workspace_materialization_node = purpose == agents::OrchestrationSessionPurpose::kWorkspaceMaterialization,
      .model = profile.model_id,
      .effort = profile.effort};
  // Only an effort the request names counts: the settings' default is no
  // override of what the step froze.
  const bool effort_supplied = request.effort.has_value() || request.target_effort_override.has_value();
  return sessions::validate_orchestration_session_binding(
      binding, sessions::ManagedSessionRequest{.project_path = request.project_path,
                                               .agent = run.agent,
                                               .model = run.model,
                                               .effort = effort_supplied ? run.effort : std::nullopt,
                                               .effort_supplied = effort_supplied,
                                               .isolation = request.isolation});
}

// Takes the adapter handle by value: the coroutine's frame then owns it for as long as the look-up
// runs, after the function that spawned it has returned.
boost::asio::awaitable<Result<std::string, agents::AgentError>> locate_agent_cli(agents::AdapterHandle adapter) {
  co_return co_await adapter->locate_cli_for_start();
}

boost::asio::awaitable<void> read_repository_programs(std::filesystem::path project) {
  // Only the side effect of reading is wanted. The answer and any failure are dropped, so a folder
  // that cannot be read does not refuse the start here.
  auto read = [project = std::move(project)] { (void)git::read_repository_config_programs(project); };
  (void)co_await rt::run_blocking(std::move(read));
}

// Two reads start as soon as the claims are held, so that they run beside
// the wait for the worktree lifecycle lock and the checks after it rather
// than inside the locked part: the CLI's look-up (a version probe, a child
// process of its own, and for Codex the start's sign-in question begun
// beside it), whose answer step 17 takes, and the project's
// repository programs, which the git runner reads before its first run in
// a folder and keeps while the configuration files are unchanged. Both only
// read.
boost::asio::awaitable<void> start_reads_beside_the_lock(CreationContext& run) {
  auto executor = co_await boost::asio::this_coro::executor;
  // Nobody waits for this task, so it gets its own copy of the project path and must not refer to
  // the context, which may be gone before it ends.
  rt::spawn_detached(executor, read_repository_programs(run.project()));
  // run.agent is not set yet at this point, so the default is applied here too. It has to stay the
  // same default as in run_session_creation, or the look-up would ask for another agent's CLI than
  // check_agent_available expects.
  auto adapter = agents::adapter_for(run.request.agent_id.value_or(agents::AgentId::kClaudeCode));
  // Not a refusal yet: check_agent_available meets the same missing adapter and reports it, after
  // the earlier checks had their turn.
  if (!adapter) co_return;
  run.cli_lookup.emplace(rt::spawn(executor, locate_agent_cli(std::move(adapter))));
}

// Step 17: the agent's CLI must be there. A look-up started early that
// found nothing is asked again here, in case the CLI appeared meanwhile.
boost::asio::awaitable<Refusal> check_agent_available(CreationContext& run) {
  run.adapter = agents::adapter_for(run.agent);
  if (!run.adapter) co_return fail(agents::adapter_not_registered_message(run.agent));
  std::optional<Result<std::string, agents::AgentError>> located;
  if (run.cli_lookup) {
    auto joined = co_await run.cli_lookup->join();
    run.cli_lookup.reset();
    // Two things can have gone wrong, the task or the look-up in it. Either way located stays
    // empty and the direct question below follows; an early failure is never shown to the user.
    if (joined && joined->has_value()) located.emplace(std::move(*joined));
  }
  if (!located) located.emplace(co_await run.adapter->locate_cli_for_start());
  // This answer is final: the error shown is the one from the second look-up.
  if (!located->has_value()) co_return fail(located->error().display());
  run.cli_path = std::move(**located);
  co_return Refusal{};
}

// Step 19: the given name, or "Session {n}" counting this run's sessions of
// the same project.
void choose_name(CreationContext& run) {
  if (run.request.name) {
    // A given name is taken as it stands, even when it is empty; only an absent one is derived.
    run.name = *run.request.name;
    QZ_LOG_INFO(kLogTarget, "[create_session] using provided name={}", run.name);
    return;
  }
  std::size_t count = 0;
  {
    // The inner braces hold the sessions' lock just for the count, so it is free again before the
    // name is formatted and logged. With two live sessions in this project the new one becomes
    // "Session 3"; sessions of other projects do not count.
    auto live = run.app_state().live_sessions.lock();
    count = static_cast<std::size_t>(std::ranges::count_if(
        *live, [&](const auto& entry) { return entry.second.project_path == run.request.project_path; }));
  }
  run.name = fmt::format("Session {}", count + 1);
  QZ_LOG_INFO(kLogTarget, "[create_session] no name provided \u2014 derived={} existing_count={}", run.name, count);
}

// Workspace steps 8 to 12: exact base, fall-back, source review and the
// superseded session's flags.
boost::asio::awaitable<Refusal> settle_workspace_request(CreationContext& run) {
  const auto& request = run.request;
  // The isolation admitted is the one the session gets: " worktree " is a
  // worktree session in its answer, its record, its row and its folder.
  run.session_isolation = std::string(trim_white_space(request.isolation.value_or("shared")));
  if (request.worktree_base_sha) {
    // Works on copies in the pool. The freshness is taken here, while the context is at rest, and
    // not inside the job.
    auto validate = [project = run.project(), isolation = run.session_isolation, base = request.worktree_base_sha,
                     freshness = freshness_of(run)] {
      return sessions::validate_exact_worktree_base(project, isolation, base, freshness);
    };
    QZ_CO_TRY(auto validated, co_await run_step("Worktree base", std::move(validate)));
    // The outer layer was unwrapped by the line before; this one refuses a base that failed
    // validation and otherwise stores it.
    QZ_CO_TRY(run.exact_base, std::move(validated));
    // Both would name a start point for the new branch. A blank newWorktreeFromRef counts as not
    // given, so it does not clash.
    if (run.exact_base && non_blank_trimmed(request.new_worktree_from_ref)) {
      co_return fail(std::string("worktreeBaseSha and newWorktreeFromRef cannot be used together."));
    }
    QZ_CO_TRY(run.exact_recovery, sessions::validate_exact_worktree_recovery(
                                      request.must_reuse_exact_worktree.value_or(false), run.session_isolation,
                                      request.resume_worktree_path, request.resume_branch));
  }
  // Placed after the exact base and the exact recovery are settled, because either of them forbids
  // a silent change to the shared checkout.
  run.auto_fallback = request.allow_shared_fallback.value_or(false) && run.session_isolation == "worktree" &&
                      !run.exact_recovery && !run.exact_base && pins_no_workspace(run);
  const auto head = non_blank_trimmed(request.expected_source_head_sha);
  const auto snapshot = non_blank_trimmed(request.expected_source_snapshot_sha);
  const auto source_state = non_blank_trimmed(request.expected_source_state_sha);
  // The three hashes count only together. None means no review; one or two, say a head and a
  // snapshot with a blank state, is refused as incomplete, since a partial review could not show
  // that the source is unchanged.
  const int given = int(head.has_value()) + int(snapshot.has_value()) + int(source_state.has_value());
  if (given == 3) {
    // The resume fields and the ref are tested for presence, so even an empty one refuses the
    // review.
    if (run.session_isolation != "worktree" || request.resume_worktree_path || request.resume_branch ||
        run.exact_base || request.new_worktree_from_ref) {
      co_return fail(std::string("A source review can only bind a fresh isolated workspace from the opened checkout."));
    }
    run.review = worktree::ReviewedSource{head, snapshot, source_state};
  } else if (given != 0) {
    co_return fail(std::string("The isolated-workspace source review is incomplete. Review the project again."));
  }
  if (run.superseded_id) {
    auto database = run.app_state().database;
    // Reads both flags before any worktree is made, so that a vanished source session refuses the
    // start while there is nothing to undo. A missing row is an error for pinned, whereas a
    // missing auto-continue value just means false.
    auto read = [database, id = *run.superseded_id]() -> Result<std::pair<bool, bool>, std::string> {
      auto pinned = storage::get_session_pinned(*database, id);
      if (!pinned.has_value()) return fail(pinned.error().display());
      if (!*pinned) return fail(fmt::format("Recovery source session {} was not found", id));
      auto auto_continue = storage::get_session_auto_continue(*database, id);
      if (!auto_continue.has_value()) return fail(auto_continue.error().display());
      return std::pair(**pinned, auto_continue->value_or(false));
    };
    QZ_CO_TRY(auto flags, co_await run_step("Recovery source", std::move(read)));
    QZ_CO_TRY(auto pair, std::move(flags));
    run.superseded_pinned = pair.first;
    run.superseded_auto_continue = pair.second;
  }
  co_return Refusal{};
}

// Workspace steps 13 to 16: the worktree made or reattached (or the shared
// checkout), the base tree and the opened project inside the checkout.
boost::asio::awaitable<Refusal> prepare_workspace(CreationContext& run) {
  const auto& request = run.request;
  // The opened project inside a freshly made checkout, as its making found it.
  std::optional<std::filesystem::path> found_inside;
  if (run.session_isolation == "worktree") {
    // The lock must be held from here on, as the next step creates or reattaches a worktree. The
    // context can give it up, so its presence is tested, not assumed.
    if (!run.guard) co_return fail(std::string("Worktree lifecycle guard was not acquired"));
    worktree::SessionWorktreeRequest prepared{
        .project = run.project(),
        .branch = sessions::derive_worktree_branch_name(run.session_id, run.name),
        .start_revision = run.exact_base ? run.exact_base : non_blank_trimmed(request.new_worktree_from_ref),
        .strict = run.exact_recovery,
        .require_review = run.review.has_value(),
        .allow_shared_fallback = run.auto_fallback};
    if (run.review) prepared.expected = *run.review;
    const auto reattach_path = non_blank_trimmed(run.reattach_path);
    const auto reattach_branch = non_blank_trimmed(run.reattach_branch);
    // Reattaching needs both values. If only one is given, or one is blank, neither is passed on
    // and the request describes a new worktree. The trimmed copies serve only this decision; the
    // texts go on as they were given.
    if (reattach_path && reattach_branch) {
      prepared.reattach_path = *run.reattach_path;
      prepared.reattach_branch = *run.reattach_branch;
    }
    // Recorded first: a kill before the row names the new worktree leaves
    // it to the next start, which finds it by this record.
    std::optional<std::filesystem::path> data_dir;
    if (const auto* paths = run.app.state().try_get<platform::AppPaths>()) data_dir = paths->data;
    // The record and the worktree are made in one job so that their order is fixed. The job
    // returns whether the record was written, as the context is not touched from the pool.
    auto job = [prepared, data_dir, record = SessionStartRecord{.session_id = run.session_id,
                                                              .project_path = run.project().string(),
                                                              .branch = prepared.branch}] {
      bool recorded = false;
      if (data_dir) {
        auto written = record_session_start(*data_dir, record);
        // A record that cannot be written costs only a warning; the worktree is made all the same.
        if (!written) QZ_LOG_WARN(kLogTarget, "[create_session] {}", written.error());
        recorded = written.has_value();
      }
      return std::pair(recorded, worktree::prepare_session_worktree(prepared));
    };
    QZ_CO_TRY(auto made, co_await run_step("Worktree", std::move(job)));
    // Set only when a record exists. It is the sign for start_new_session to clear that record at
    // the end.
    if (made.first) run.start_record_dir = data_dir;
    auto& outcome = made.second;
    if (std::holds_alternative<worktree::SharedWorkspaceFallback>(outcome)) {
      run.guard.reset();  // taken again before the rows are written
      // This change of value steers the rest of the function: the test for the shared checkout
      // below now holds, so the base tree is read from the project and no workspace path is set.
      run.session_isolation = "shared";
      QZ_LOG_INFO(kLogTarget, "[create_session] automatic worktree unavailable; using shared workspace at {}",
                  request.project_path);
    } else if (auto* failed = std::get_if<worktree::SessionWorktreeFailed>(&outcome)) {
      // Nothing after this needs the lock, so it is given back before the error returns.
      run.guard.reset();
      co_return fail("Couldn't create an isolated workspace: " + failed->message);
    } else {
      auto& ready = std::get<worktree::PreparedSessionWorktree>(outcome);
      found_inside = std::move(ready.contained_workspace);
      run.ignored_listing = std::move(ready.ignored_listing);
      QZ_LOG_INFO(kLogTarget, "[create_session] worktree ready branch={} path={}",
                  ready.worktree.branch ? fmt::format("Some({})", debug_quote(*ready.worktree.branch)) : "None",
                  ready.worktree.path);
      run.worktree_path = ready.worktree.path;
      run.branch = ready.worktree.branch;
      // Keeps apart what this start found and what it made. A reattached worktree is noted by its
      // path and never as a failed-start branch; a new branch is noted with the commit it started
      // at, and only if both are known.
      if (ready.reattached) {
        run.reattached_worktree_path = ready.worktree.path;
      } else if (ready.worktree.branch && ready.worktree.head) {
        run.failed_start_branch = FailedStartBranch{*ready.worktree.branch, *ready.worktree.head};
      }
      run.reattach_replaced = ready.recreated;
      run.index_to_settle = ready.index_to_settle;
      // A tree taken over from a superseded session stays: the recovered session keeps comparing
      // against its original base, not against that of the fresh checkout.
      if (!run.base_tree) run.base_tree = ready.base_tree;
    }
  }
  // Reached both by a session that asked for the shared checkout and by one that fell back to it
  // above.
  if (run.session_isolation != "worktree") {
    if (!run.base_tree) {
      auto read = [project = run.project()] {
        // HEAD^{tree} makes git print the id of the tree behind the current commit, not of the
        // commit itself.
        return git::git_stdout_trimmed(project, {"rev-parse", "--verify", "HEAD^{tree}"});
      };
      QZ_CO_TRY(run.base_tree, co_await run_step("Base tree", std::move(read)));
    }
    co_return Refusal{};
  }
  // The making of the worktree has already located the project inside it, so the check below is
  // needed only when it gave no path, as may happen on a reattach.
  if (found_inside) {
    run.workspace_path = found_inside->string();
    co_return Refusal{};
  }
  // worktree_path is certainly set here: the isolation is still "worktree" only if the ready
  // branch above ran.
  auto contain = [project = run.project(), worktree = std::filesystem::path(*run.worktree_path)] {
    return git::check_isolated_checkout_containment(project, worktree);
  };
  // Called without run_step, whose failure would leave through QZ_CO_TRY at once. Here a failure
  // of either layer must first remove the workspace.
  auto contained = co_await rt::run_blocking(std::move(contain));
  if (!contained || !contained->has_value()) {
    // The text is copied out before the cleanup. The cleanup's own outcome is dropped, so the user
    // sees why the start was refused and not what happened while tidying up.
    const std::string error = contained ? contained->error() : contained.error().display();
    auto cleanup = remove_refused_start_workspace(run);
    (void)co_await std::move(cleanup);
    if (!contained) co_return fail("Workspace path task failed: " + error);
    co_return fail("Couldn't resolve the opened project inside its isolated checkout: " + error);
  }
  run.workspace_path = (*contained)->string();
  co_return Refusal{};
}

// Runs the steps in their one valid order. Each leaves on the first refusal, and what the context
// holds by then, such as claims and the lock, is given up when start_new_session's frame ends.
boost::asio::awaitable<Result<agents::SessionRecord, std::string>> run_session_creation(CreationContext& run) {
  QZ_CO_TRY_VOID(check_identity(run));
  QZ_CO_TRY_VOID(take_claims(run));
  // Begun before the wait for the lock below; waiting first would add the whole look-up to the
  // time the lock is held.
  co_await start_reads_beside_the_lock(run);
  QZ_CO_TRY(auto guard, co_await worktree::acquire_worktree_lifecycle_lock(run.app_state().worktree_lifecycle_gate));
  run.guard.emplace(std::move(guard));
  QZ_CO_TRY_VOID(co_await check_ownership_and_id(run));
  QZ_CO_TRY_VOID(co_await decide_and_admit_workspace(run));
  run.agent = run.request.agent_id.value_or(agents::AgentId::kClaudeCode);
  // Entered with either field, not both, so that a lone teamRunId or teamSlot reaches the check
  // that refuses it.
  if (run.request.team_run_id || run.request.team_slot) {
    // The job works on the context by reference. That holds because this coroutine is suspended
    // until the job is done, so the two do not touch it at the same time.
    auto admit = [&run] { return admit_team_worker(run); };
    QZ_CO_TRY(auto admitted, co_await run_step("Team worker admission", std::move(admit)));
    QZ_CO_TRY_VOID(std::move(admitted));
  }
  auto read_effort = [agent = run.agent] { return agents::default_effort_for_agent(agent); };
  QZ_CO_TRY(auto default_effort, co_await run_step("Default effort", std::move(read_effort)));
  // Also writes to the context from the pool, under the same condition as the Team admission.
  auto settle = [&run, default_effort] { return settle_model_and_effort(run, default_effort); };
  QZ_CO_TRY(auto settled, co_await run_step("Session model", std::move(settle)));
  QZ_CO_TRY_VOID(std::move(settled));
  if (run.request.orchestration_owner) {
    auto route = [&run] { return check_frozen_route(run); };
    QZ_CO_TRY(auto routed, co_await run_step("Frozen orchestration route", std::move(route)));
    QZ_CO_TRY_VOID(std::move(routed));
  }

  // The first event comes only after the checks above. A request refused by them reports no
  // progress, just its error.
  emit_session_start_progress(run.app, run.session_id, 5, "Checking agent");
  QZ_LOG_INFO(kLogTarget, "[create_session] received agent={} name={} project_path={} resume_cli_session_id={}",
              agents::debug_name(run.agent),
              run.request.name ? fmt::format("Some({})", debug_quote(*run.request.name)) : "None",
              run.request.project_path,
              run.request.resume_cli_session_id
                  ? fmt::format("Some({})", debug_quote(*run.request.resume_cli_session_id))
                  : "None");
  QZ_CO_TRY_VOID(co_await check_agent_available(run));
  emit_session_start_progress(run.app, run.session_id, 25, "Preparing workspace");

  // Has to come before prepare_workspace, which builds the branch name from it.
  choose_name(run);
  auto database = run.app_state().database;
  auto count = [database] { return storage::next_session_icon_index(*database); };
  auto icon = co_await rt::run_blocking(std::move(count));
  // The icon is no reason to refuse a session: a failed task or a failed query falls back to index
  // 0.
  run.icon_index = icon && icon->has_value() ? **icon : 0;
  // Put in place before the workspace is prepared, which fills in a base tree only where none is
  // set.
  run.base_tree = run.recovery_base_tree;
  QZ_CO_TRY_VOID(co_await settle_workspace_request(run));
  QZ_CO_TRY_VOID(co_await prepare_workspace(run));

  emit_session_start_progress(run.app, run.session_id, 42, "Starting agent");
  co_return co_await start_prepared_session(run);
}

}  // namespace session_creation_detail

boost::asio::awaitable<Result<agents::SessionRecord, std::string>> start_new_session(shell::ApplicationHandle app,
                                                                                    agents::AppState& state,
                                                                                    CreateSessionRequest request,
                                                                                    SessionCreationHooks hooks) {
  // The context lives in this coroutine's frame and owns the application handle, the request and
  // the hooks. The app state is only pointed to, so it must outlive the start.
  session_creation_detail::CreationContext run{
      .app = std::move(app), .state = &state, .request = std::move(request), .hooks = std::move(hooks)};
  // The result is held instead of returned directly, so that the record is cleared after a failure
  // as well as after a success.
  auto created = co_await session_creation_detail::run_session_creation(run);
  // Whatever the start made is now named by the session's row, or was
  // cleaned up and reported by the start itself.
  if (run.start_record_dir) clear_session_start(*run.start_record_dir, run.session_id);
  co_return created;
}

}  // namespace qz::session_flows
