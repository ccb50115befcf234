// The fixed orders of the start-up and the exit, as the subsystem walk
// produces them from the real descriptors: a descriptor that takes a wrong
// place, or two steps that take one place, shows here.

#include "lib/subsystem_walk.hpp"

#include <gmock/gmock.h>

#include "core/panic/panic.hpp"
#include "lib/exit/graceful_exit_cleanup.hpp"
#include "lib/setup/setup_app.hpp"
#include "lib/startup/build_app_state.hpp"

namespace qz::lib {
namespace {

using ::testing::ElementsAre;

TEST(SubsystemWalkTest, KeepsTheFixedOrders) {
  EXPECT_THAT(managed_state_names(),
              ElementsAre("AppState", "ApprovalBroker", "ContextManager", "PromptContextEngine", "ContextBridgeSlot",
                          "ApprovalDecisionLedger", "CommandGateRegistry", "RunLifecycleRegistry", "RemoteEventBus",
                          "ReviewEventRegistry", "TeamRegistry", "LiveSessions", "LiveAgents", "WorkspaceWriteGate",
                          "HiddenRepositoryWriters", "ProcessRecoveryAuthorities", "LifecycleTransitions",
                          "SessionModes", "CodexMultiAgentSessions", "StartupRecovery", "LanguageServiceManager",
                          "OrchestrationSessionRegistry", "ManagedSessionCancellation", "ClaudeCliCache",
                          "TerminalPool", "ResponseOnlyWorkspaces", "SpecWriterSessions", "PreviewState", "SplashState",
                          "StartupFlags", "GuideModuleFolder", "OpenRouterModelsCache", "TaskShareState",
                          "AssistantStreams", "ChangelogService", "MonitorService", "BrowserProofRunRegistry",
                          "PreflightService", "SchedulerService", "LoopsService", "ProjectFilesService", "DuoService",
                          "AssistantService", "ScaffoldService", "RecallService", "DocumentationService",
                          "ProjectCapabilitiesService", "ProjectTasksService", "OrchestrationService",
                          "BrowserProofService", "WorktreeService", "HandoverService", "MergeIntegrationService",
                          "ComposerService", "TeamService", "RemoteService", "WakeSignals"));
  EXPECT_THAT(setup_step_names(),
              ElementsAre("install_native_menu", "install_team_worker_gate", "install_managed_sessions",
                          "recover_process_ownership",
                          "install_recall_watcher_starter", "apply_remote_switch", "start_approval_server",
                          "start_telemetry_receiver", "run_orchestration_watchdog", "start_context_bridge",
                          "startup_merge_integration_sweep", "nudge_main_window_focus", "splash_safety_net",
                          "observe_sleep_and_pressure", "health_check_loop", "run_scheduler_loop",
                          "finish_task_share_rotations", "manage_studio_jobs_state", "run_studio_job_scheduler",
                          "report_setup_progress"));
  EXPECT_THAT(exit_step_names(),
              ElementsAre("shut_down_session_agents", "stop_parity_landmine_tasks", "shutdown_context_bridge",
                          "shutdown_project_context_manager", "shutdown_language_services", "close_preview_window",
                          "shutdown_all_terminals"));
}

// A built subsystem's step takes the place of the pending one of its name;
// two steps on one place stop the start-up.
TEST(SubsystemWalkTest, ReplacesPendingStepsAndRefusesSharedPlaces) {
  auto noop = [](const ipc::SetupContext&) {};
  ipc::Subsystem built{.name = "approvals", .setup = {{40, "start_approval_server", noop}}};
  auto steps = setup_order(std::span(&built, 1), {{10, "own", noop}},
                           {{40, "start_approval_server", noop}, {60, "start_context_bridge", noop}});
  EXPECT_THAT(step_names(steps), ElementsAre("own", "start_approval_server", "start_context_bridge"));

  ipc::Subsystem clash{.name = "clash", .setup = {{10, "second", noop}}};
  try {
    (void)setup_order(std::span(&clash, 1), {{10, "first", noop}}, {});
    ADD_FAILURE() << "two steps on one place were accepted";
  } catch (const Panic& panic) {
    EXPECT_EQ(panic.message(), "first and second both take place 10 of the setup order");
  }
}

}  // namespace
}  // namespace qz::lib
