#pragma once
// TeamWorkerGate: what the agents ask of the Team runs about a session whose
// tool requests are decided by Team rules instead of the user. The Team code
// lives above the agents, so it installs its gate in AppState at start-up;
// without one no session is a Team worker.
//
// The binding check is blocking (database reads, git runs): call it on the
// blocking pool or on a thread of its own.

#include <optional>
#include <string>
#include <vector>

namespace qz::agents {

struct AppState;

// The Team write rules' verdict for one worker session and a set of paths.
struct TeamBindingVerdict {
  std::string run_id;
  std::string message;
  bool allowed = false;
  friend bool operator==(const TeamBindingVerdict&, const TeamBindingVerdict&) = default;
};

class TeamWorkerGate {
 public:
  virtual ~TeamWorkerGate() = default;

  // Nothing when the session is not a bound Team worker; else the verdict
  // for `paths`. An empty list still checks the binding (and is refused as a
  // write that names no file), so any verdict says "this is a worker".
  [[nodiscard]] virtual std::optional<TeamBindingVerdict> check_binding(AppState& state, const std::string& session_id,
                                                                        const std::vector<std::string>& paths) = 0;

  // A worker's write was refused because the Team base moved: the run stops
  // taking turns until the lead re-plans. By default nothing holds the run's
  // turn state, so there is nothing to stop.
  virtual void interrupt_run_on_stale_base(AppState& state, const std::string& run_id);

  // Queues `text` for the worker to read at its next turn boundary; false
  // when the session is no worker of a run that takes turn messages (by
  // default no run does).
  virtual bool queue_worker_turn_message(AppState& state, const std::string& session_id, const std::string& text);

  // A session being started or reopened as a worker of `run_id`: the binding
  // check holds it to that run from now on. `forget_worker_session` drops
  // that when the start is rolled back. By default no Team keeps bindings.
  virtual void bind_worker_session(const std::string& session_id, const std::string& run_id);
  virtual void forget_worker_session(const std::string& session_id);
};

}  // namespace qz::agents
