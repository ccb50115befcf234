#include "lib/startup/build_app_state.hpp"

#include "agents/approval/approval_broker.hpp"
#include "language_services/language_service_manager.hpp"
#include "platform/shell/state_registry.hpp"
#include "preview/preview_state.hpp"
#include "project_context/context_manager.hpp"
#include "project_context/tools/context_bridge_slot.hpp"
#include "remote/remote_event_bus.hpp"
#include "splash_native/splash_state.hpp"
#include "storage/database.hpp"
#include "team/team_registry.hpp"
#include "terminal/terminal_pool.hpp"

namespace qz::lib {

std::shared_ptr<agents::AppState> build_app_state(storage::Database database) {
  auto state = std::make_shared<agents::AppState>();
  state->database = std::make_shared<storage::Database>(std::move(database));
  state->startup_recovery_done = std::make_shared<std::atomic<bool>>(false);
  state->startup_recovery_notify = std::make_shared<sync::Notify>();
  state->wake_recovery_reload = std::make_shared<std::atomic<bool>>(false);
  state->pong_counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  state->system_asleep = std::make_shared<std::atomic<bool>>(false);
  state->last_wake_at = std::make_shared<std::atomic<std::int64_t>>(0);
  state->approval_broker = std::make_shared<agents::ApprovalBroker>();
  state->project_context = std::make_shared<project_context::ContextManager>();
  state->context_bridge = std::make_shared<project_context::ContextBridgeSlot>();
  state->remote_bus = std::make_shared<remote::RemoteEventBus>();
  state->session_serial = std::make_shared<sync::AsyncMutex>();
  return state;
}

void register_managed_state(shell::ManagedStateRegistry& registry, std::shared_ptr<agents::AppState> app_state,
                            std::shared_ptr<splash_native::SplashState> splash, lifecycle::StartupFlags flags) {
  registry.manage(std::move(app_state));
  registry.manage(std::make_shared<team::TeamRegistry>());
  registry.manage(std::make_shared<language_services::LanguageServiceManager>());
  registry.manage(std::make_shared<terminal::TerminalPool>());
  registry.manage(std::make_shared<preview::PreviewState>());
  registry.manage(std::move(splash));
  registry.manage(std::make_shared<lifecycle::StartupFlags>(std::move(flags)));
}

}  // namespace qz::lib
