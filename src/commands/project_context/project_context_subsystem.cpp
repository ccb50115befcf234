/*
 * Builds the project-context subsystem from a command table, one start task and two exit steps.
 * The commands get the context manager through a state binding, while the start and exit
 * coroutines look up their objects in the application state themselves and do nothing when one is
 * absent. Starting the bridge joins three things: the slot it lives in, the engine behind the
 * tools and the handler that turns tool calls into engine work.
 */
#include "commands/project_context/project_context_subsystem.hpp"

// Project context: the tool bridge, then the manager, stop at exit after the
// sessions' agents.

#include "commands/project_context/project_context_commands.hpp"
#include "core/log/log.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "project_context/context_manager.hpp"
#include "project_context/engine/prompt_context_engine.hpp"
#include "project_context/tools/context_bridge_slot.hpp"
#include "project_context/tools/context_tool_calls.hpp"

namespace qz::subsystems {
namespace {

// Shared by the start messages below, so one log filter on this target shows either outcome.
constexpr const char* kSetupLogTarget = "quillarbor_lib";

// The bridge is optional: when it cannot listen, sessions start without the
// project-context tools.
boost::asio::awaitable<void> start_context_bridge(shell::ApplicationHandle app) {
  // Without a bridge slot in the application state there is nothing to start, and the task ends
  // without a log line.
  auto* bridge = app.state().try_get<project_context::ContextBridgeSlot>();
  if (bridge == nullptr) co_return;
  // The bridge holds the engine weakly; with none, every tool call finds it gone.
  std::weak_ptr<project_context::PromptContextEngine> engine;
  // Only a weak reference is taken, so the bridge does not prolong the engine's life; the lookup
  // happens once, and an engine registered later is not picked up.
  if (auto* found = app.state().try_get<project_context::PromptContextEngine>()) engine = found->weak_from_this();
  auto tools = project_context::context_tool_call_handler(std::move(engine));
  // The result carries the port, so it can be logged only after this await.
  auto started = co_await project_context::start_context_bridge_listener(*bridge, 0, std::move(tools));
  if (started) {
    QZ_LOG_INFO(kSetupLogTarget, "[setup] Project Context MCP bridge listening on 127.0.0.1:{}", *started);
  } else {
    // Every start failure is one of binding the listener: its kind is "io".
    QZ_LOG_WARN(kSetupLogTarget,
                "[setup] Project Context MCP bridge unavailable (io); the subsystem stays dormant and sessions spawn "
                "normally");
    // The full error text goes out at debug level only; the warning gives just the kind and what
    // it means for sessions.
    QZ_LOG_DEBUG(kSetupLogTarget, "[setup] Project Context MCP bridge start failed: {}", started.error().display());
  }
}

// The slot is found whether or not the listener came up, so the shutdown also runs after a failed
// start.
boost::asio::awaitable<void> stop_context_bridge(shell::ApplicationHandle app) {
  auto* bridge = app.state().try_get<project_context::ContextBridgeSlot>();
  if (bridge != nullptr) co_await project_context::shutdown_context_bridge(*bridge);
}

boost::asio::awaitable<void> stop_context_manager(shell::ApplicationHandle app) {
  auto* manager = app.state().try_get<project_context::ContextManager>();
  if (manager != nullptr) co_await project_context::shutdown_project_context_manager(*manager);
}

}  // namespace

ipc::Subsystem project_context_subsystem() {
  using ipc::app_handle;
  using ipc::arg;
  using ipc::command;
  using ipc::optional_arg;
  using ipc::state;
  using namespace commands;

  // All eight commands share this one binding to the manager.
  const auto manager = state<project_context::ContextManager>("projectContext");
  ipc::Subsystem subsystem{.name = "project_context"};
  // The bindings after each function pointer follow its parameter order: activation lists the
  // application handle, the manager, the project path and then the workspace path. A new parameter
  // needs its binding at the same position.
  subsystem.commands = {
      command("project_context_activate_project", &project_context_activate_project, app_handle(), manager,
              arg<std::string>("projectPath"), optional_arg<std::string>("workspacePath")),
      command("project_context_release_project", &project_context_release_project, manager,
              arg<std::string>("projectPath"), optional_arg<std::string>("workspacePath")),
      command("project_context_get_status", &project_context_get_status, manager,
              arg<std::string>("projectPath"), optional_arg<std::string>("workspacePath")),
      command("project_context_update_now", &project_context_update_now, manager,
              arg<std::string>("projectPath"), optional_arg<std::string>("workspacePath")),
      command("project_context_rebuild", &project_context_rebuild, manager,
              arg<std::string>("projectPath"), optional_arg<std::string>("workspacePath")),
      command("project_context_get_diagnostics", &project_context_get_diagnostics, manager,
              arg<std::string>("projectPath"), optional_arg<std::string>("workspacePath")),
      command("project_context_copy_diagnostics", &project_context_copy_diagnostics, manager,
              arg<std::string>("projectPath"), optional_arg<std::string>("workspacePath")),
      command("project_context_delete_local_data", &project_context_delete_local_data, manager,
              arg<std::string>("projectPath")),
  };
  // The start is a coroutine, hence the start_task wrapper.
  subsystem.setup = {ipc::start_task("start_context_bridge", &start_context_bridge)};
  // Keep the bridge first: it is the way in for tool calls, and closing it early keeps new ones
  // from arriving while the manager shuts down.
  subsystem.exit = {
      {"shutdown_context_bridge", &stop_context_bridge},
      {"shutdown_project_context_manager", &stop_context_manager},
  };
  return subsystem;
}

}  // namespace qz::subsystems
