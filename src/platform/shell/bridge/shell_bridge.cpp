// The shell bridge's life: binding through the loopback server, the info
// file, becoming the event sink, and stopping.

#include "platform/shell/bridge/shell_bridge.hpp"

#include <unistd.h>

#include "core/log/log.hpp"
#include "core/panic/panic.hpp"
#include "platform/shell/bridge/bridge_info_file.hpp"
#include "platform/shell/bridge/bridge_internal.hpp"

namespace qz::shell {

using namespace bridge_detail;

loopback::ServerOptions default_bridge_server_options() {
  loopback::ServerOptions options;
  options.max_body_bytes = std::size_t{64} << 20;
  options.accept_query_token = true;
  options.log_target = kBridgeLogTarget;
  options.log_prefix = "[shell] bridge";
  return options;
}

Result<std::unique_ptr<ShellBridge>, IoError> ShellBridge::listen(MainLoop& loop, BridgeOptions options) {
  auto state = std::make_shared<State>(loop, std::move(options));
  QZ_TRY(state->server, loopback::LoopbackServer::listen(state->context, state->options.server));
  return std::unique_ptr<ShellBridge>(new ShellBridge(std::move(state)));
}

Result<void> ShellBridge::serve(ApplicationHandle app, CallDispatcher dispatcher) {
  QZ_TRY_VOID(serve_during_startup(StartupCalls{}));
  complete_startup(std::move(app), std::move(dispatcher));
  return {};
}

Result<void> ShellBridge::serve_during_startup(StartupCalls early) {
  auto& state = *state_;
  if (state.serving || state.stopped) QZ_PANIC("the shell bridge serves once");
  state.serving = true;
  state.starting = true;
  state.early = std::move(early);
  if (!state.options.data_dir.empty()) {
    bridge::BridgeInfo info{static_cast<std::int64_t>(::getpid()), port(), token(), url()};
    QZ_TRY(state.info_file, bridge::write_bridge_info_file(state.options.data_dir, info));
  }
  // The server owns the handler and the bridge owns the server: the handler
  // holds the bridge weakly, and strongly only while a request is served.
  state.server->serve([weak = std::weak_ptr<State>(state_)](loopback::ServerConnection& connection,
                                                           loopback::Request& request,
                                                           const loopback::RequestTarget& target)
                          -> boost::asio::awaitable<bool> {
    auto locked = weak.lock();
    if (!locked || locked->stopped) co_return false;
    co_return co_await route_bridge_request(std::move(locked), connection, request, target);
  });
  QZ_LOG_INFO(kBridgeLogTarget, "[shell] bridge listening at {}", url());
  return {};
}

void ShellBridge::complete_startup(ApplicationHandle app, CallDispatcher dispatcher) {
  auto& state = *state_;
  if (!state.starting) QZ_PANIC("the shell bridge completes its start-up once, after serving");
  state.starting = false;
  state.early = StartupCalls{};
  state.app = std::move(app);
  state.dispatcher = std::move(dispatcher);
  if (!state.stopped) {
    state.app.set_event_sink(
        make_bridge_event_sink(state.poster, state.event_streams, state.options.max_event_backlog_bytes));
  }
  state.startup_wait.cancel();
}

Result<std::unique_ptr<ShellBridge>> ShellBridge::start(MainLoop& loop, ApplicationHandle app,
                                                        CallDispatcher dispatcher, BridgeOptions options) {
  QZ_TRY(auto bridge, listen(loop, std::move(options)));
  QZ_TRY_VOID(bridge->serve(std::move(app), std::move(dispatcher)));
  return bridge;
}

ShellBridge::ShellBridge(std::shared_ptr<State> state) : state_(std::move(state)) {}

ShellBridge::~ShellBridge() { stop(); }

void ShellBridge::stop() {
  auto& state = *state_;
  if (state.stopped) return;
  state.stopped = true;
  {
    // A sink still held by an emitting thread writes nothing more.
    std::lock_guard lock(state.event_streams->mutex);
    state.event_streams->stopped = true;
  }
  if (state.serving && !state.starting) state.app.set_event_sink(nullptr);
  state.startup_wait.cancel();
  state.server->stop();
  for (auto* subscriber : state.subscribers) {
    subscriber->detach_interface();
    subscriber->wake.cancel();
  }
  if (!state.info_file.empty()) bridge::remove_bridge_info_file(state.info_file, ::getpid());
}

std::uint16_t ShellBridge::port() const { return state_->server->port(); }

const std::string& ShellBridge::token() const { return state_->server->token(); }

std::string ShellBridge::url() const { return state_->server->url(); }

const std::filesystem::path& ShellBridge::info_file() const { return state_->info_file; }

}  // namespace qz::shell
