// The fixed orders of the start-up and the exit, as the subsystem walk
// produces them from the real descriptors: a descriptor that names a wrong
// need or step, or a list that lost a step, shows here.

#include "lib/subsystem_walk.hpp"

#include <gmock/gmock.h>

#include "core/panic/panic.hpp"
#include "lib/app_process.hpp"
#include "lib/exit/graceful_exit_cleanup.hpp"
#include "lib/product_subsystems.hpp"
#include "lib/setup/setup_app.hpp"
#include "lib/startup/build_app_state.hpp"
#include "platform/shell/application_handle.hpp"
#include "splash_native/splash_state.hpp"
#include "storage/database.hpp"

namespace qz::lib {
namespace {

using ::testing::ElementsAre;

// ElementsAre matches the whole sequence, both length and order, so a state that is added, dropped
// or moved fails here. A new state goes in at the place the walk gives it, not at the end. The
// three lists use EXPECT rather than ASSERT, so one wrong list doesn't hide the result of the
// other two.
TEST(SubsystemWalkTest, KeepsTheFixedOrders) {
  // The seven the start registers first, in their order; then lib's own,
  // then the subsystems' as walked, each after what it needs.
  EXPECT_THAT(managed_state_names(),
              ElementsAre("AppState", "TeamRegistry", "LanguageServiceManager", "TerminalPool", "PreviewState",
                          "SplashState", "StartupFlags",
                          //
                          "ApprovalBroker", "ContextManager", "PromptContextEngine", "ContextBridgeSlot",
                          "RemoteEventBus", "ReviewEventRegistry", "LiveSessions", "LiveAgents", "WorkspaceWriteGate",
                          "HiddenRepositoryWriters", "ProcessRecoveryAuthorities", "LifecycleTransitions",
                          "SessionModes", "CodexMultiAgentSessions", "StartupRecovery",
                          "OrchestrationSessionRegistry", "ManagedSessionCancellation", "ClaudeCliCache",
                          "SessionCore",
                          //
                          "OpenRouterModelsCache", "AssistantStreams", "AssistantService", "ComposerService",
                          "BrowserProofRunRegistry", "BrowserProofService", "ChangelogService", "DocumentationService",
                          "DuoService", "WorktreeService", "GuideModuleFolder", "HandoverService", "WakeSignals",
                          "LoopsService", "MergeIntegrationService", "MonitorService", "CommandGateRegistry",
                          "RunLifecycleRegistry", "OrchestrationService", "PreflightService",
                          "ProjectCapabilitiesService", "ProjectFilesService", "ProjectTasksService", "RecallService",
                          "RemoteService", "ScaffoldService", "SchedulerService", "ResponseOnlyWorkspaces",
                          "ApprovalDecisionLedger", "SpecWriterSessions", "TaskShareState", "TeamService"));
  // A step's place here is its place in the run order, whichever descriptor brings it, so a new
  // step has to be inserted at that position.
  EXPECT_THAT(setup_step_names(),
              ElementsAre("install_native_menu", "install_team_worker_gate", "install_managed_sessions",
                          "recover_process_ownership", "install_recall_watcher_starter", "apply_remote_switch",
                          "start_approval_server", "start_telemetry_receiver", "run_orchestration_watchdog",
                          "start_context_bridge", "startup_merge_integration_sweep", "nudge_main_window_focus",
                          "splash_safety_net", "observe_sleep_and_pressure", "health_check_loop",
                          "run_scheduler_loop", "finish_task_share_rotations", "manage_studio_jobs_state",
                          "run_studio_job_scheduler", "report_setup_progress"));
  EXPECT_THAT(exit_step_names(),
              ElementsAre("shut_down_session_agents", "stop_parity_landmine_tasks", "shutdown_context_bridge",
                          "shutdown_project_context_manager", "shutdown_language_services", "close_preview_window",
                          "shutdown_all_terminals"));
}

// lib's steps and the subsystems' run in the list's order, wherever they
// come from; a step off the list, a listed step nobody brings, or one
// brought twice stops the start-up.
TEST(SubsystemWalkTest, OrdersStepsByTheListAndRefusesStepsOffIt) {
  // Only names and order are compared, so the steps need no work of their own.
  auto noop = [](const ipc::SetupContext&) {};
  constexpr std::string_view kList[] = {"own", "start_approval_server", "start_context_bridge"};
  // The two steps are given in the reverse of kList on purpose. They arrive as own,
  // start_context_bridge, start_approval_server and must come out as own, start_approval_server,
  // start_context_bridge, which plain arrival order could not produce.
  ipc::Subsystem built{.name = "approvals",
                       .setup = {{"start_context_bridge", noop}, {"start_approval_server", noop}}};
  auto steps = setup_order(std::span(&built, 1), {{"own", noop}}, kList);
  EXPECT_THAT(step_names(steps), ElementsAre("own", "start_approval_server", "start_context_bridge"));

  struct Case {
    std::string what;
    std::vector<ipc::SetupStep> brought;
    std::string message;
  };
  // Each case breaks one rule and keeps the others, so the expected message has one possible
  // cause: "stray" comes on top of a complete set, the second set lacks just
  // start_approval_server, and the third is complete but holds "own" twice.
  const Case cases[] = {
      {"off the list",
       {{"own", noop}, {"start_approval_server", noop}, {"start_context_bridge", noop}, {"stray", noop}},
       "setup step 'stray' is not on the setup order's list"},
      {"not brought", {{"own", noop}, {"start_context_bridge", noop}},
       "the setup order names 'start_approval_server', which no subsystem brings"},
      {"brought twice",
       {{"own", noop}, {"start_approval_server", noop}, {"start_context_bridge", noop}, {"own", noop}},
       "setup step 'own' is brought twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Here the subsystem brings "own" as well and lib's list is empty, so the duplicate comes from
    // within a single descriptor.
    ipc::Subsystem subsystem{.name = "bad", .setup = c.brought};
    try {
      (void)setup_order(std::span(&subsystem, 1), {}, kList);
      // Reached only when nothing was thrown; without it, a bad set that was accepted would pass
      // unnoticed.
      ADD_FAILURE() << "the steps were accepted";
    } catch (const Panic& panic) {
      EXPECT_EQ(panic.message(), c.message);
    }
  }
}

// The start's own registration, given the product's subsystems and one with
// a bad state table: it stops before registering anything, naming both ends.
TEST(SubsystemWalkTest, AStateTableWithAMissingProviderOrACycleStopsTheStart) {
  // Declared first, so it is destroyed last and outlives the database opened at its path.
  testing::AppSandbox sandbox;
  std::filesystem::create_directories(sandbox.data_dir());
  auto database = storage::open_main_database(sandbox.database().string());
  // ASSERT, because the value is moved out on the next line and a failed open has none.
  ASSERT_TRUE(database.has_value());
  auto app_state = build_app_state(std::move(database).value());
  auto manage_nothing = [](const ipc::StateContext&) {};
  struct Case {
    std::string what;
    std::vector<ipc::StateEntry> state;
    std::string message;
  };
  // AppState is a need that can be met, so the first message must name NoteIndex alone. In the
  // second, Notes leads to NoteIndex and back to Notes; the message repeats the starting name to
  // close the loop and leaves out AppState, which is not part of it.
  const Case cases[] = {
      {"missing provider",
       {ipc::managed_state<std::string>("Notes", {"AppState", "NoteIndex"})},
       "managed state 'Notes' needs 'NoteIndex', which no subsystem registers"},
      {"cycle",
       {{"Notes", {"NoteIndex"}, manage_nothing}, {"NoteIndex", {"AppState", "Notes"}, manage_nothing}},
       "managed state cycle: Notes needs NoteIndex needs Notes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, so the bad table of one does not carry over into the next.
    auto subsystems = product_subsystems();
    subsystems.push_back({.name = "notes", .state = c.state});
    // A new application per case keeps the emptiness check below independent of the previous pass.
    shell::ApplicationHandle app;
    try {
      register_managed_state(app.state(), app_state, std::make_shared<splash_native::SplashState>(nullptr),
                             lifecycle::StartupFlags{}, subsystems);
      ADD_FAILURE() << "the table was accepted";
    } catch (const Panic& panic) {
      EXPECT_EQ(panic.message(), c.message);
    }
    // AppState is the first name in the registration order, so its absence shows that registration
    // had not begun when the table was refused. The check sits after the try block and so runs
    // whether or not a panic came.
    EXPECT_EQ(app.state().try_get<agents::AppState>(), nullptr);
  }
}

}  // namespace
}  // namespace qz::lib
