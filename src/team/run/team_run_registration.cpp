/*
 * Takes a Team run from a request to a stored row, a live registry entry and running member
 * bridges. register_team_run looks the run up, then either creates it or checks the request
 * against the reservation before completing it; both branches leave one stored row, from which the
 * configuration and the answer are read. The live entry must be in the registry before the
 * refreshes and the snapshot, because these look it up by run id. Attaching and detaching bridges
 * keep two tables in step, session to run and run to bridges, and lock them one after the other,
 * never together.
 */
#include "team/run/team_run_registration.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <set>

#include "core/ids/ids.hpp"
#include "core/json/codec.hpp"
#include "core/kill_point/kill_point.hpp"
#include "core/runtime/runtime.hpp"
#include "core/time/clock.hpp"
#include "core/white_space.hpp"
#include "storage/records/team_members.hpp"
#include "team/admission/team_turn_admission.hpp"
#include "team/economics/team_economic_refresh.hpp"
#include "team/economics/team_state_snapshot.hpp"
#include "team/state/team_registry.hpp"
#include "team/store/team_database_job.hpp"
#include "team/store/team_registration.hpp"
#include "team/store/team_start.hpp"
#include "team/supervision/team_member_bridge_start.hpp"
#include "team/supervision/team_supervision.hpp"
#include "team/waves/team_batch_recording.hpp"

namespace qz::team {

namespace {

constexpr std::string_view kDurableFailure = "Could not durably register the Team run: ";

// True when the slots are exactly 0 to multiplier - 1 in whatever order the members come. The set
// sorts and drops duplicates: with a multiplier of 3, slots 2, 0, 1 pass; 0, 0, 1 leave two
// entries and fail on size; 0, 1, 3 have the right size but fail when 3 meets the expected 2.
bool slots_run_from_zero(const std::vector<TeamMemberSpec>& members, std::uint64_t multiplier) {
  std::set<std::uint32_t> slots;
  for (const TeamMemberSpec& member : members) slots.insert(member.slot);
  if (slots.size() != multiplier) return false;
  std::uint32_t expected = 0;
  for (std::uint32_t slot : slots) {
    if (slot != expected++) return false;
  }
  return true;
}

// Each member batch goes to the supervision step, on its own task: the
// bridge's drain never waits for a delivery. Once the application is gone
// (its state with it), a batch has no run left to advance and is dropped.
TeamBatchSink supervise(const shell::ApplicationHandle& app, TeamSessionTables tables, TeamRegistry& registry,
                        boost::asio::any_io_executor executor) {
  // Weak: the sink lives in a bridge of the registry that the application's state owns.
  return [weak_app = shell::WeakApplicationHandle(app), tables, &registry, executor](const std::string& run_id,
                                                                                     TeamChangeBatch batch) {
    // The name shadows the outer handle: from here on it is the locked one, and it is empty once
    // the application has ended.
    auto app = weak_app.lock();
    if (!app) return;
    // The locked handle moves into the spawned step, so the state that owns the registry stays
    // alive while the step uses the plain reference to it.
    rt::spawn_detached_later(executor, advance_team_run(std::move(*app), tables, registry, run_id, std::move(batch)));
  };
}

// Stores a run that has no reservation, with every member, the lead included, in the role and slot
// the request gave it. The caller passes the id and the time, so that the event and the live entry
// made later carry the same ones.
Result<storage::TeamRunRow, std::string> create_run(storage::Database& database, const std::string& run_id,
                                                    const TeamRegisterRequest& request, std::int64_t now) {
  team::TeamRunRegistration registration{.run_id = run_id,
                                            .lead_session_id = request.lead_session_id,
                                            .project_path = request.project_path,
                                            .workspace_path = request.workspace_path,
                                            .multiplier = request.multiplier,
                                            .mode = request.mode,
                                            .members = {},
                                            .created_at_ms = now};
  for (const TeamMemberSpec& member : request.members) {
    registration.members.push_back({member.session_id, member.slot, member.role});
  }
  return team::record_team_run_registration(database, registration);
}

}  // namespace

TeamRunRecord team_run_record(const storage::TeamRunRow& row) {
  // Filled by position: the order here must follow the fields of TeamRunRecord, and neighbours of
  // the same type would swap without a compile error.
  return {row.id,   row.lead_session_id, row.project_path, row.workspace_path, row.multiplier, row.status,
          row.mode, row.config_json,     row.created_at,   row.completed_at};
}

Result<void, std::string> check_team_messaging_port(const TeamRunConfig& config) {
  // Surrounding white space is ignored, and an empty setting counts as "injected_turns". "mcp_bus"
  // is a known name with its own refusal; other text is reported as unknown, in its trimmed form.
  const std::string port(trim_white_space(config.messaging_port));
  if (port.empty() || port == "injected_turns") return {};
  if (port == "mcp_bus") {
    return fail(std::string("Team MCP bus groundwork is present but not configured; use injected_turns"));
  }
  return fail("unknown Team messaging port " + port);
}

Result<void, std::string> check_reserved_team_registration(const TeamRunRecord& reserved,
                                                           const TeamRegisterRequest& request) {
  // Only a run still marked "running" can be completed from its reservation. Paths and mode are
  // compared as exact text, so a differently spelled path to the same directory is refused.
  if (reserved.lead_session_id != request.lead_session_id || reserved.project_path != request.project_path ||
      reserved.workspace_path != request.workspace_path || reserved.multiplier != request.multiplier ||
      reserved.mode != request.mode || reserved.status != "running") {
    return fail(std::string("Reserved Team run identity does not match registration."));
  }
  // The multiplier counts the lead too: a multiplier of 3 means one lead and two workers.
  if (request.members.size() != request.multiplier) {
    return fail(std::string("member count must equal the run multiplier"));
  }
  const auto is_lead = [](const TeamMemberSpec& member) { return member.role == "lead"; };
  // All three conditions must hold for the same member; a lead in slot 0 under another session id
  // does not pass.
  const bool lead_in_slot_zero = std::any_of(request.members.begin(), request.members.end(), [&](const auto& member) {
    return is_lead(member) && member.session_id == request.lead_session_id && member.slot == 0;
  });
  const bool roles_known = std::all_of(request.members.begin(), request.members.end(), [](const auto& member) {
    return member.role == "lead" || member.role == "worker";
  });
  // The count is needed beside the slot-zero test, which would still succeed if a second lead sat
  // in a later slot.
  if (std::count_if(request.members.begin(), request.members.end(), is_lead) != 1 || !lead_in_slot_zero ||
      !roles_known || !slots_run_from_zero(request.members, request.multiplier)) {
    return fail(std::string("Reserved Team members or slots are invalid."));
  }
  return {};
}

boost::asio::awaitable<void> attach_team_member_bridges(const shell::ApplicationHandle& app, TeamSessionTables tables,
                                                        TeamRegistry& registry, const std::string& run_id,
                                                        const std::string& session_id) {
  {
    // The session is bound to the run before its bridge starts, so the index already names the run
    // when the first batch arrives. An earlier binding of this session is overwritten.
    auto sessions = co_await registry.sessions.lock();
    (*sessions)[session_id] = run_id;
  }
  auto executor = co_await boost::asio::this_coro::executor;
  TeamMemberEvents events{.app = shell::WeakApplicationHandle(app),
                          .main_database = &tables.database(),
                          .live_agents = &tables.live_agents,
                          .registry = &registry,
                          .dispatch = supervise(app, tables, registry, executor)};
  TeamMemberBridge bridge = start_team_member_bridge(std::move(events), executor, run_id, session_id);
  TeamMemberBridge replaced;
  {
    auto bridges = co_await registry.bridges.lock();
    // A first attachment creates an empty bridge here, and `replaced` then takes over nothing of
    // use.
    TeamMemberBridge& slot = (*bridges)[run_id][session_id];
    replaced = std::move(slot);
    slot = std::move(bridge);
  }
  // `replaced` goes out of scope here, outside the table's lock: a second
  // bridge of one member never runs beside the first.
}

boost::asio::awaitable<void> detach_team_member_bridges(TeamRegistry& registry, const std::string& run_id,
                                                        const std::string& session_id) {
  {
    auto sessions = co_await registry.sessions.lock();
    // The binding goes first and goes even when no bridge is found below, so the index does not
    // keep pointing at the run.
    sessions->erase(session_id);
  }
  TeamMemberBridge removed;
  {
    auto bridges = co_await registry.bridges.lock();
    auto run = bridges->find(run_id);
    if (run == bridges->end()) co_return;
    auto member = run->second.find(session_id);
    if (member == run->second.end()) co_return;
    // Moved out under the lock and stopped after it, so that stopping does not hold up others who
    // need the bridge table.
    removed = std::move(member->second);
    run->second.erase(member);
  }
  removed.stop();
}

boost::asio::awaitable<Result<TeamRegisterResult, std::string>> register_team_run(shell::ApplicationHandle app,
                                                                                  TeamSessionTables tables,
                                                                                  TeamRegistry& registry,
                                                                                  TeamRegisterRequest request) {
  // One clock value serves the stored registration, its event and the members' join time, so the
  // three agree.
  const std::int64_t now = time::unix_millis();
  const std::string run_id = request.run_id.value_or("tr-" + ids::new_uuid_v4());
  // A second call with the same run id waits here; once the first has stored the run, the second
  // finds the row and takes the reserved path.
  auto lifecycle = co_await registry.lifecycle_locks.lock(run_id);

  auto step1 = [run_id](storage::Database& database) { return storage::get_team_run(database, run_id); };
  QZ_CO_TRY(auto stored, co_await on_team_database(tables.database(), std::move(step1)));
  storage::TeamRunRow row;
  // This branch also serves a caller who names a run id that has no row yet; the run is then
  // created under that id.
  if (!stored) {
    auto step2 = [run_id, request, now](storage::Database& database) {
      return create_run(database, run_id, request, now);
    };
    QZ_CO_TRY(row, co_await on_team_database(tables.database(), std::move(step2)));
    QZ_CO_TRY_VOID(check_team_messaging_port(read_team_run_config(row.config_json)));
    storage::TeamEventRow registered{"te-" + ids::new_uuid_v4(), run_id, now, "run_registered",
                                     request.lead_session_id,    "{}"};
    auto step3 = [registered](storage::Database& database) { return storage::insert_team_event(database, registered); };
    auto recorded = co_await on_team_database(tables.database(), std::move(step3));
    if (!recorded) co_return fail(std::string(kDurableFailure) + recorded.error());
  } else {
    // Both checks come before the registration job, so a mismatched request leaves the reservation
    // as it was.
    QZ_CO_TRY_VOID(check_reserved_team_registration(team_run_record(*stored), request));
    QZ_CO_TRY_VOID(check_team_messaging_port(read_team_run_config(stored->config_json)));
    std::vector<team::TeamWorkerRegistration> workers;
    for (const TeamMemberSpec& member : request.members) {
      // Only workers are listed and get a new "tm-" id; the lead is identified to the store by
      // lead_session_id alone.
      if (member.role == "worker") workers.push_back({"tm-" + ids::new_uuid_v4(), member.session_id, member.slot});
    }
    auto step4 = [run_id, request, workers = std::move(workers), now](storage::Database& database) {
      // Here the event id goes into the same store call as the registration, while the create
      // branch inserts its event in a job of its own.
      const std::string event_id = "te-" + ids::new_uuid_v4();
      return team::register_reserved_team_run(database,
                                                 team::TeamRegistration{.run_id = run_id,
                                                                           .lead_session_id = request.lead_session_id,
                                                                           .project_path = request.project_path,
                                                                           .workspace_path = request.workspace_path,
                                                                           .multiplier = request.multiplier,
                                                                           .mode = request.mode,
                                                                           .workers = workers,
                                                                           .event_id = event_id,
                                                                           .now = now});
    };
    core::kill_point("team_register.before_registration");
    auto registered = co_await on_team_database(tables.database(), std::move(step4));
    if (!registered) co_return fail(std::string(kDurableFailure) + registered.error());
    // The row is replaced by the one the registration returned, so that the code below reads the
    // run as stored now, not as first looked up.
    row = std::move(*registered);
  }

  const TeamRunConfig config = read_team_run_config(row.config_json);
  // Any mode other than "strict" becomes advisory in the live entry, while the stored row keeps
  // the text of the request. The turn cap, requested multiplier and scaling switch come from the
  // stored configuration, not from the request.
  TeamRunState entry =
      new_team_run_entry({.run_id = run_id,
                          .lead_session_id = request.lead_session_id,
                          .mode = request.mode == "strict" ? TeamOwnershipMode::kStrict : TeamOwnershipMode::kAdvisory,
                          .members = request.members,
                          .joined_at_ms = now,
                          .model_turn_cap = config.global_model_turn_cap,
                          .requested_multiplier = config.requested_multiplier,
                          .adaptive = config.adaptive_scaling_enabled});
  // Set before the entry goes into the table, so no reader of the table sees it without its
  // workspace.
  entry.coordinator.workspace_path = request.workspace_path;
  {
    auto runs = co_await registry.runs.lock();
    // An entry already live under this id is replaced, not merged: registering again starts from a
    // new runtime.
    runs->insert_or_assign(run_id, std::move(entry));
  }

  // The run is durable and live from here on. A refresh that fails ends the
  // registration with its text: the run stays registered and in the run
  // table, without bridges or a published state, and the interface registers
  // it again (the reserved path is idempotent).
  QZ_CO_TRY_VOID(co_await refresh_team_runtime_metrics(registry, tables.database(), run_id));
  QZ_CO_TRY_VOID(co_await refresh_team_economics(registry, tables.database(), run_id));

  // Taken after both refreshes and before any bridge is attached, so no batch from the new bridges
  // can come ahead of it.
  auto snapshot = co_await snapshot_live_team_run(registry, run_id);
  if (!snapshot) co_return fail(std::string("Team runtime vanished after registration"));
  for (const TeamMemberSpec& member : request.members) {
    co_await attach_team_member_bridges(app, tables, registry, run_id, member.session_id);
  }
  // Encoded before the snapshot is moved into the answer, so the event and the caller get the same
  // state.
  app.emit_json("team:state", json::encode_text(*snapshot));
  co_return TeamRegisterResult{team_run_record(row), std::move(*snapshot)};
}

}  // namespace qz::team
