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
    std::promise<std::thread::id> started;
    running->thread_ = std::thread([&started, loop = &running->loop_] {
      started.set_value(std::this_thread::get_id());
      loop->run();
    });
    running->thread_id_ = started.get_future().get();
    return running;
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

  shell::MainLoop loop_;
  std::unique_ptr<shell::ShellBridge> bridge_;
  std::thread thread_;
  std::thread::id thread_id_;
};

}  // namespace qz::testing
