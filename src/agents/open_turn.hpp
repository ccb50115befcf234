#pragma once
// OpenTurn: whether a prompt turn of one agent process is open. The session
// begins it when it hands a prompt to the agent, the agent's own end of the
// turn ends it, and the process's end takes a turn that was left open (its
// monitor then closes the turn for the interface). Shared by the session,
// its event reader and its monitor; lock-free.

#include <atomic>
#include <memory>

namespace qz::agents {

class OpenTurn {
 public:
  void begin() { open_.store(true); }
  void end() { open_.store(false); }
  // True once when a turn was open; it is closed afterwards.
  [[nodiscard]] bool take() { return open_.exchange(false); }

 private:
  std::atomic<bool> open_{false};
};
using SharedOpenTurn = std::shared_ptr<OpenTurn>;

}  // namespace qz::agents
