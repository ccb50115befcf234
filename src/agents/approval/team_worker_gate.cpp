#include "agents/approval/team_worker_gate.hpp"

namespace qz::agents {

void TeamWorkerGate::interrupt_run_on_stale_base(AppState&, const std::string&) {}

bool TeamWorkerGate::queue_worker_turn_message(AppState&, const std::string&, const std::string&) { return false; }

void TeamWorkerGate::bind_worker_session(const std::string&, const std::string&) {}

void TeamWorkerGate::forget_worker_session(const std::string&) {}

}  // namespace qz::agents
