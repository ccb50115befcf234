#pragma once
// A shell bridge served from a loop thread of its own, which stands for the
// shell's main thread. stop() (and the destructor) stops the bridge on that
// thread, then ends the loop and joins it; calling it twice is harmless.
//
//   auto bridge = LoopThreadBridge::start(app, dispatcher);
//   TestHttpConnection connection((*bridge)->port());

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "platform/shell/bridge/shell_bridge.hpp"
#include "platform/shell/main_loop.hpp"
#include "platform/shell/shell_call.hpp"

namespace qz::testing {

class LoopThreadBridge {
 public:
  // Starts the bridge on a new loop, then runs the loop on a new thread.
  // Fails as ShellBridge::start() does, with no thread left behind.
  static Result<std::unique_ptr<LoopThreadBridge>> start(shell::ApplicationHandle app,
                                                         shell::CallDispatcher dispatcher,
                                                         shell::BridgeOptions options = {}) {
    std::unique_ptr<LoopThreadBridge> running(new LoopThreadBridge());
    QZ_TRY(running->bridge_, shell::ShellBridge::start(running->loop_, std::move(app), std::move(dispatcher),
                                                       std::move(options)));
    running->run_loop();
    return running;
  }

  // The same for a bridge that serves while its application is being built
  // (ShellBridge::serve_during_startup); complete_startup() ends that.
  static Result<std::unique_ptr<LoopThreadBridge>> start_during_startup(shell::StartupCalls early,
                                                                        shell::BridgeOptions options = {}) {
    std::unique_ptr<LoopThreadBridge> running(new LoopThreadBridge());
    QZ_TRY(running->bridge_, shell::ShellBridge::listen(running->loop_, std::move(options)));
    QZ_TRY_VOID(running->bridge_->serve_during_startup(std::move(early)));
    running->run_loop();
    return running;
  }

  // Hands the built application over, on the loop thread, and returns once done.
  void complete_startup(shell::ApplicationHandle app, shell::CallDispatcher dispatcher) {
    std::promise<void> completed;
    loop_.post([&] {
      bridge_->complete_startup(std::move(app), std::move(dispatcher));
      completed.set_value();
    });
    completed.get_future().wait();
  }

  ~LoopThreadBridge() { stop(); }
  LoopThreadBridge(const LoopThreadBridge&) = delete;
  LoopThreadBridge& operator=(const LoopThreadBridge&) = delete;

  void stop() {
    if (!thread_.joinable()) return;
    std::promise<void> stopped;
    loop_.post([&] {
      bridge_->stop();
      stopped.set_value();
    });
    stopped.get_future().wait();
    loop_.stop();
    thread_.join();
  }

  [[nodiscard]] shell::ShellBridge& bridge() { return *bridge_; }
  [[nodiscard]] std::uint16_t port() const { return bridge_->port(); }
  [[nodiscard]] const std::string& token() const { return bridge_->token(); }
  // The loop thread: the "main thread" of the calls the bridge dispatches.
  [[nodiscard]] std::thread::id thread_id() const { return thread_id_; }
  [[nodiscard]] std::thread& thread() { return thread_; }

 private:
  LoopThreadBridge() = default;

  void run_loop() {
    std::promise<std::thread::id> started;
    thread_ = std::thread([&started, loop = &loop_] {
      started.set_value(std::this_thread::get_id());
      loop->run();
    });
    thread_id_ = started.get_future().get();
  }

  shell::MainLoop loop_;
  std::unique_ptr<shell::ShellBridge> bridge_;
  std::thread thread_;
  std::thread::id thread_id_;
};

}  // namespace qz::testing
