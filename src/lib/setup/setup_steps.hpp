#pragma once
// The setup hook's steps, in the order it runs them: the one list that fixes
// it. A step's body comes from lib (setup_app.cpp) or from the subsystem that
// owns it, by its name; a step that is not named here, or a name that no one
// brings, stops the start (lib/subsystem_walk).
//
// The installs come first, so that nothing started later finds an empty
// slot; the process-ownership recovery runs before any task can start a
// child; the long-lived tasks start in the order below, none awaited; the
// studio's job state is registered right before its scheduler starts; the
// splash moves to 28 % after every other step.

#include <string_view>

namespace qz::lib {

inline constexpr std::string_view kSetupSteps[] = {
    "install_native_menu",
    "install_team_worker_gate",
    "install_managed_sessions",
    "recover_process_ownership",
    "install_recall_watcher_starter",
    "apply_remote_switch",
    "start_approval_server",
    "start_telemetry_receiver",
    "run_orchestration_watchdog",
    "start_context_bridge",
    "startup_merge_integration_sweep",
    "nudge_main_window_focus",
    "splash_safety_net",
    "observe_sleep_and_pressure",
    "health_check_loop",
    "run_scheduler_loop",
    "finish_task_share_rotations",
    "manage_studio_jobs_state",
    "run_studio_job_scheduler",
    "report_setup_progress",
};

}  // namespace qz::lib
