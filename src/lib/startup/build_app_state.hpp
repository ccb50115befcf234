#pragma once
// Builds the shared state objects of the application and registers them.

#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "agents/app_state.hpp"
#include "ipc/subsystem.hpp"
#include "lifecycle/clean_shutdown.hpp"

namespace qz::storage {
class Database;
}
namespace qz::shell {
class ManagedStateRegistry;
}
namespace qz::splash_native {
struct SplashState;
}

namespace qz::lib {

// AppState around `database`, every other member empty, false or zero.
// Nothing is read from disk. Cannot fail. The agents' runtime captures run
// on `runtime` (none without it).
[[nodiscard]] std::shared_ptr<agents::AppState> build_app_state(
    storage::Database database, std::optional<boost::asio::any_io_executor> runtime = std::nullopt);

// Registers the state objects of lib (AppState and its records and tables,
// the workspace write gate, SplashState, StartupFlags) and of every
// subsystem, each after what it needs, first AppState, TeamRegistry,
// LanguageServiceManager, TerminalPool, PreviewState, SplashState,
// StartupFlags (the subsystems' new and empty, a feature's service built on
// the AppState's open main database). A need nobody registers, a cycle of
// needs or a second registration of a type ends the process.
void register_managed_state(shell::ManagedStateRegistry& registry, std::shared_ptr<agents::AppState> app_state,
                            std::shared_ptr<splash_native::SplashState> splash, lifecycle::StartupFlags flags);

// The same with the state entries of `subsystems` in place of the product's.
void register_managed_state(shell::ManagedStateRegistry& registry, std::shared_ptr<agents::AppState> app_state,
                            std::shared_ptr<splash_native::SplashState> splash, lifecycle::StartupFlags flags,
                            std::span<const ipc::Subsystem> subsystems);

// The names of the state objects in registration order.
[[nodiscard]] std::vector<std::string_view> managed_state_names();

}  // namespace qz::lib
