#include "agents/events/orchestration_sessions.hpp"

namespace qz::agents {

bool OrchestrationSessionRegistry::is_native_managed(std::string_view) const { return false; }

boost::asio::awaitable<Result<std::vector<json::Value>, std::string>> OrchestrationSessionRegistry::terminalize_native_session(
    AppState&, NativeTerminalAttestation) {
  co_return std::vector<json::Value>{};
}

}  // namespace qz::agents
