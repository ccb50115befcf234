#pragma once
// Subsystem: everything one subsystem folder adds to the application, in one
// value: its commands, its managed state objects, its setup steps and its exit
// clean-up steps. A subsystem exports it from a file named
// src/commands/<subsystem>/<name>_subsystem.cpp (the command layer sees every
// feature library) defining
//
//   ipc::Subsystem qz::subsystems::<name>_subsystem();
//
// The build finds that file by its name and lib/ walks every subsystem at
// start-up (see docs/ARCHITECTURE.md). Nothing outside the folder is edited to
// add one; the command's row in lib/command_list.cpp gives it its owning
// subsystem and mode.
//
// Orders: a state entry names what it needs (the main database, the
// worktree lifecycle gate, other state entries such as AppState), and the
// start registers the entries so that each comes after what it needs
// (ipc/state_order.hpp). Setup and exit steps carry only their name: lib
// holds the one list of names that fixes the order of each (see
// docs/ARCHITECTURE.md, with an example descriptor).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ipc/command_binding.hpp"
#include "platform/shell/application_handle.hpp"
#include "platform/shell/state_registry.hpp"

namespace qz::storage {
class Database;
}
namespace qz::sync {
class AsyncMutex;
}

namespace qz::ipc {

// What the start gives every state entry before the first one runs (the
// StateContext), named as a state entry's needs name it.
inline constexpr std::string_view kMainDatabase = "Database";
inline constexpr std::string_view kWorktreeLifecycleGate = "WorktreeLifecycleGate";
inline constexpr std::string_view kGivenToState[] = {kMainDatabase, kWorktreeLifecycleGate};

// What a setup step may use: it runs on the main thread inside the setup
// hook, before the event loop runs.
struct SetupContext {
  shell::ApplicationHandle app;
  boost::asio::any_io_executor runtime;
};

// What a state entry registers with: the registry, the main database, which
// is open before the first entry runs and stays open until the process ends,
// and the worktree lifecycle gate the session core holds (the process's one
// gate, shared, never a second one), for the services that must hold it.
struct StateContext {
  shell::ManagedStateRegistry& registry;
  storage::Database& database;
  std::shared_ptr<sync::AsyncMutex> worktree_lifecycle_gate;
};

// Registers one state object in the registry. `name` is what it provides
// (its type's name), `needs` what must be registered (or given by the
// context) before it: what it reads or shares at registration.
struct StateEntry {
  std::string_view name;
  std::vector<std::string_view> needs;
  std::function<void(const StateContext&)> manage;
};

// One step of the setup hook. Long-lived work is started detached on the
// runtime (start_task), never awaited here.
struct SetupStep {
  std::string_view name;
  std::function<void(const SetupContext&)> run;
};

using AppTask = std::function<boost::asio::awaitable<void>(shell::ApplicationHandle)>;

// One step of the graceful exit clean-up: awaited in lib's order on the
// runtime, within the exit's common time limit. A step acts only on the
// components that are registered.
struct ExitStep {
  std::string_view name;
  AppTask run;
};

struct Subsystem {
  std::string_view name;
  std::vector<CommandBinding> commands{};
  std::vector<StateEntry> state{};
  std::vector<SetupStep> setup{};
  std::vector<ExitStep> exit{};
};

// A default-constructed T, registered after `needs`.
template <class T>
StateEntry managed_state(std::string_view name, std::vector<std::string_view> needs = {}) {
  return {name, std::move(needs), [](const StateContext& context) { context.registry.manage(std::make_shared<T>()); }};
}

// A feature's service: a T built on the main database (T(storage::Database&)),
// so it holds the database as a reference that cannot be empty; a T that must
// also hold the worktree lifecycle gate is built on both
// (T(storage::Database&, std::shared_ptr<sync::AsyncMutex>)). It needs what it
// is built on, and `needs` besides.
template <class T>
StateEntry managed_service(std::string_view name, std::vector<std::string_view> needs = {}) {
  constexpr bool holds_gate = std::is_constructible_v<T, storage::Database&, std::shared_ptr<sync::AsyncMutex>>;
  needs.push_back(kMainDatabase);
  if constexpr (holds_gate) needs.push_back(kWorktreeLifecycleGate);
  return {name, std::move(needs), [](const StateContext& context) {
            if constexpr (holds_gate) {
              context.registry.manage(std::make_shared<T>(context.database, context.worktree_lifecycle_gate));
            } else {
              context.registry.manage(std::make_shared<T>(context.database));
            }
          }};
}

// A setup step that starts `task` detached on the runtime.
SetupStep start_task(std::string_view name, AppTask task);

}  // namespace qz::ipc
