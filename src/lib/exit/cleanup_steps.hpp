#pragma once
// The graceful exit clean-up's steps, in the order it awaits them: the one
// list that fixes it. Each step's body comes from the subsystem that owns the
// component, by its name; a step that is not named here, or a name that no
// one brings, stops the clean-up (lib/subsystem_walk).
//
// The agents go first, so that no session works on while what it uses is
// stopped; the project-context bridge before its manager; the terminals last.

#include <string_view>

namespace qz::lib {

inline constexpr std::string_view kCleanupSteps[] = {
    "shut_down_session_agents",
    "stop_parity_landmine_tasks",
    "shutdown_context_bridge",
    "shutdown_project_context_manager",
    "shutdown_language_services",
    "close_preview_window",
    "shutdown_all_terminals",
};

}  // namespace qz::lib
