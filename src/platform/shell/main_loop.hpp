#pragma once
// MainLoop: the shell's event loop. The thread that calls `run()` becomes the
// application's main thread: the bridge's connections, the synchronous IPC
// commands and everything posted here run on it, one at a time.
//
// `post` and `stop` may be called from any thread. A `LoopPoster` outlives the
// loop safely: once the loop is destroyed, whatever is posted through it is
// dropped (destroyed on the posting thread) instead of running.

#include <functional>
#include <memory>
#include <thread>

namespace boost::asio {
class io_context;
}

namespace qz::shell {

using LoopTask = std::move_only_function<void()>;

class LoopPoster {
 public:
  // Queues the task on the loop; returns false (and drops the task) when the
  // loop no longer exists.
  bool post(LoopTask task) const;

 private:
  friend class MainLoop;
  struct Gate;
  explicit LoopPoster(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  std::shared_ptr<Gate> gate_;
};

class MainLoop {
 public:
  MainLoop();
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Runs queued work until `stop()`; an exception thrown by a task (a panic)
  // leaves `run` and reaches the caller. Can be called again after it returned.
  void run();
  // Makes `run` return once the task in progress finishes.
  void stop();

  bool post(LoopTask task) const { return poster_.post(std::move(task)); }
  [[nodiscard]] LoopPoster poster() const { return poster_; }
  // True on the thread currently inside `run`.
  [[nodiscard]] bool is_loop_thread() const;

  // The underlying Asio context, for the shell's own I/O objects.
  [[nodiscard]] boost::asio::io_context& context();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  LoopPoster poster_;
};

}  // namespace qz::shell
