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
// Places: each step carries its place in one of the three fixed orders
// (managed-state registration, the setup hook, the exit clean-up). Lower
// places run first; a place is taken by one step only (start-up fails on a
// clash). The places in use are listed in docs/ARCHITECTURE.md, with an
// example descriptor.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>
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

using Place = int;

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

// Registers one state object in the registry.
struct StateEntry {
  Place place = 0;
  std::string_view name;
  std::function<void(const StateContext&)> manage;
};

// One step of the setup hook. Long-lived work is started detached on the
// runtime (start_task), never awaited here.
struct SetupStep {
  Place place = 0;
  std::string_view name;
  std::function<void(const SetupContext&)> run;
};

using AppTask = std::function<boost::asio::awaitable<void>(shell::ApplicationHandle)>;

// One step of the graceful exit clean-up: awaited in place order on the
// runtime, within the exit's common time limit. A step acts only on the
// components that are registered.
struct ExitStep {
  Place place = 0;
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

// A default-constructed T registered at `place`.
template <class T>
StateEntry managed_state(Place place, std::string_view name) {
  return {place, name, [](const StateContext& context) { context.registry.manage(std::make_shared<T>()); }};
}

// A feature's service registered at `place`: a T built on the main database
// (T(storage::Database&)), so it holds the database as a reference that
// cannot be empty; a T that must also hold the worktree lifecycle gate is
// built on both (T(storage::Database&, std::shared_ptr<sync::AsyncMutex>)).
template <class T>
StateEntry managed_service(Place place, std::string_view name) {
  return {place, name, [](const StateContext& context) {
            if constexpr (std::is_constructible_v<T, storage::Database&, std::shared_ptr<sync::AsyncMutex>>) {
              context.registry.manage(std::make_shared<T>(context.database, context.worktree_lifecycle_gate));
            } else {
              context.registry.manage(std::make_shared<T>(context.database));
            }
          }};
}

// A setup step that starts `task` detached on the runtime.
SetupStep start_task(Place place, std::string_view name, AppTask task);

}  // namespace qz::ipc
