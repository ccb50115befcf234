/*
 * Adapts the team's session binding check to the gate interface of the agents layer, whose callers
 * receive it as a shared pointer.
 */
#include "team/team_binding_gate.hpp"

#include "team/team_write_checks.hpp"

namespace qz::team {
namespace {

class TeamBindingGate final : public agents::TeamWorkerGate {
 public:
  std::optional<agents::TeamBindingVerdict> check_binding(agents::AppState& state, const std::string& session_id,
                                                          const std::vector<std::string>& paths) override {
    auto decision = check_team_session_binding(state, session_id, paths);
    // The absence of a decision is passed on as no verdict, which differs from a verdict that
    // refuses.
    if (!decision) return std::nullopt;
    return agents::TeamBindingVerdict{std::move(decision->run_id), std::move(decision->reason), decision->allowed};
  }
};

}  // namespace

std::shared_ptr<agents::TeamWorkerGate> make_team_binding_gate() { return std::make_shared<TeamBindingGate>(); }

}  // namespace qz::team
