#include "lib/startup/build_app_state.hpp"

#include "agents/approval/approval_broker.hpp"
#include "agents/events/remote_event_bus.hpp"
#include "documentation/documentation_evidence_reader.hpp"
#include "ipc/subsystem.hpp"
#include "lib/product_subsystems.hpp"
#include "lib/subsystem_walk.hpp"
#include "platform/shell/state_registry.hpp"
#include "project_context/context_manager.hpp"
#include "project_context/engine/prompt_context_engine.hpp"
#include "project_context/manager_prompt_engine.hpp"
#include "project_context/tools/context_bridge_slot.hpp"
#include "recall/index/recall_evidence_parser.hpp"
#include "session_flows/prompt/turn_bookkeeping.hpp"
#include "session_flows/session_road.hpp"
#include "splash_native/splash_state.hpp"
#include "storage/database.hpp"
#include "team/admission/team_binding_gate.hpp"
#include "worktree/lock/workspace_write_gate.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::lib {

std::shared_ptr<agents::AppState> build_app_state(storage::Database database,
                                                  std::optional<boost::asio::any_io_executor> runtime) {
  auto state = std::make_shared<agents::AppState>(std::make_shared<storage::Database>(std::move(database)));
  state->startup_recovery = std::make_shared<agents::StartupRecovery>();
  state->approval_broker = std::make_shared<agents::ApprovalBroker>();
  // The project context reads the project's documents and recall notes
  // through those features' own readers.
  state->project_context = std::make_shared<project_context::ContextManager>(project_context::ContextManagerOptions{
      .curated_readers = {.documentation = documentation::read_documentation_evidence,
                          .recall = recall::recall_evidence_note}});
  state->prompt_context_engine = std::make_shared<project_context::ManagerPromptContextEngine>(state->project_context);
  // The spec writer installs its session table at its set-up step, after the
  // tap exists: the tap asks AppState's slot as each event passes.
  auto is_spec_writer_session = [slots = state.get()](std::string_view session_id) {
    return slots->spec_writer_sessions && slots->spec_writer_sessions->is_spec_writer_session(session_id);
  };
  state->agent_event_tap = std::make_shared<session_flows::TurnBookkeepingTap>(
      state->prompt_context_engine, state->pending_verifications, std::move(is_spec_writer_session),
      std::move(runtime));
  state->context_bridge = std::make_shared<project_context::ContextBridgeSlot>();
  state->remote_bus = std::make_shared<agents::RemoteEventBus>();
  state->session_serial = std::make_shared<sync::AsyncMutex>();
  state->worktree_lifecycle_gate = worktree::process_worktree_lifecycle_gate();
  state->team_worker_gate = team::make_team_binding_gate(state->database);
  return state;
}

namespace {

constexpr std::string_view kAppState = "AppState";

// The objects the start registers before any other, in this fixed order;
// the rest follows as its needs allow, lib's own before the subsystems'.
constexpr std::string_view kRegisteredFirst[] = {kAppState,     "TeamRegistry", "LanguageServiceManager",
                                                 "TerminalPool", "PreviewState", "SplashState",
                                                 "StartupFlags"};

// One of AppState's own shared records, handed out by its type: the registry
// holds the very handle AppState holds, never a second object.
template <class Record>
ipc::StateEntry app_state_record(std::string_view name, std::shared_ptr<agents::AppState> app_state,
                                 std::shared_ptr<Record> agents::AppState::* record) {
  return {name, {kAppState}, [app_state = std::move(app_state), record](const ipc::StateContext& context) {
            context.registry.manage((*app_state).*record);
          }};
}

// One of AppState's own tables, handed out by its type: a handle that shares
// AppState's ownership and points at the member, so the registry hands out
// the very table the session core holds, never a copy.
template <class Table>
ipc::StateEntry app_state_table(std::string_view name, std::shared_ptr<agents::AppState> app_state,
                                Table agents::AppState::* table) {
  return {name, {kAppState}, [app_state = std::move(app_state), table](const ipc::StateContext& context) {
            context.registry.manage(std::shared_ptr<Table>(app_state, &((*app_state).*table)));
          }};
}

// lib's own state objects, made by the start-up sequence. Each of AppState's
// records and tables shares AppState's ownership, so it needs AppState.
std::vector<ipc::StateEntry> startup_state_entries(std::shared_ptr<agents::AppState> app_state,
                                                   std::shared_ptr<splash_native::SplashState> splash,
                                                   lifecycle::StartupFlags flags) {
  using agents::AppState;
  auto startup_flags = std::make_shared<lifecycle::StartupFlags>(std::move(flags));
  return {
      {kAppState, {}, [app_state](const ipc::StateContext& context) { context.registry.manage(app_state); }},
      app_state_record("ApprovalBroker", app_state, &AppState::approval_broker),
      app_state_record("ContextManager", app_state, &AppState::project_context),
      app_state_record("PromptContextEngine", app_state, &AppState::prompt_context_engine),
      app_state_record("ContextBridgeSlot", app_state, &AppState::context_bridge),
      app_state_record("RemoteEventBus", app_state, &AppState::remote_bus),
      app_state_record("ReviewEventRegistry", app_state, &AppState::review_events),
      app_state_table("LiveSessions", app_state, &AppState::live_sessions),
      app_state_table("LiveAgents", app_state, &AppState::live_agents),
      // What a command that changes or starts work in a checkout holds: the
      // database and AppState's own lifecycle gate, never a second one.
      ipc::managed_service<worktree::WorkspaceWriteGate>("WorkspaceWriteGate"),
      app_state_table("HiddenRepositoryWriters", app_state, &AppState::hidden_repository_writers),
      app_state_table("ProcessRecoveryAuthorities", app_state, &AppState::process_recovery_authorities),
      app_state_table("LifecycleTransitions", app_state, &AppState::lifecycle_transitions),
      app_state_table("SessionModes", app_state, &AppState::session_modes),
      app_state_table("CodexMultiAgentSessions", app_state, &AppState::codex_multi_agent_sessions),
      app_state_record("StartupRecovery", app_state, &AppState::startup_recovery),
      // The orchestration puts its own registry and cancellation into these
      // slots at its setup step (install_managed_sessions), and the setup hook
      // runs only after every state entry: no state entry can need what is
      // put there, and a record handed out here would stay the empty default.
      // So each entry needs AppState and hands out the slot itself, the very
      // one AppState holds, and a reader finds what is in it now.
      app_state_table("OrchestrationSessionRegistry", app_state, &AppState::orchestration_sessions),
      app_state_table("ManagedSessionCancellation", app_state, &AppState::managed_session_cancellation),
      app_state_table("ClaudeCliCache", app_state, &AppState::claude_cli),
      // The session core's one door for the feature flows, and the road's
      // view of it for a flow above the road: one object, by both types.
      {"SessionCore", {kAppState},
       [app_state](const ipc::StateContext& context) {
         auto road = std::make_shared<session_flows::SessionRoad>(app_state);
         context.registry.manage<sessions::SessionCore>(road);
         context.registry.manage(std::move(road));
       }},
      {"SplashState", {}, [splash](const ipc::StateContext& context) { context.registry.manage(splash); }},
      {"StartupFlags", {},
       [startup_flags](const ipc::StateContext& context) { context.registry.manage(startup_flags); }},
  };
}

}  // namespace

void register_managed_state(shell::ManagedStateRegistry& registry, std::shared_ptr<agents::AppState> app_state,
                            std::shared_ptr<splash_native::SplashState> splash, lifecycle::StartupFlags flags) {
  register_managed_state(registry, std::move(app_state), std::move(splash), std::move(flags), product_subsystems());
}

void register_managed_state(shell::ManagedStateRegistry& registry, std::shared_ptr<agents::AppState> app_state,
                            std::shared_ptr<splash_native::SplashState> splash, lifecycle::StartupFlags flags,
                            std::span<const ipc::Subsystem> subsystems) {
  // The services are built on the database the AppState holds, open by now;
  // those that must hold the worktree lifecycle gate get AppState's own.
  const ipc::StateContext context{registry, *app_state->database, app_state->worktree_lifecycle_gate};
  for (const auto& entry :
       state_order(subsystems, startup_state_entries(std::move(app_state), std::move(splash), std::move(flags)),
                   kRegisteredFirst)) {
    entry.manage(context);
  }
}

std::vector<std::string_view> managed_state_names() {
  const auto subsystems = product_subsystems();
  return step_names(state_order(subsystems, startup_state_entries(nullptr, nullptr, {}), kRegisteredFirst));
}

}  // namespace qz::lib
