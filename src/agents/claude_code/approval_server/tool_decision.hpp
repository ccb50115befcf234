#pragma once
// decide_tool_approval: the verdict on one hook call. Settles at once by
// policy wherever it can, in a fixed order (response-only turns, private
// review, the managed orchestration policy, read-only and mode tools, hidden
// helper sessions, internal Project Context tools, the worktree deploy guard,
// the session's permission mode), and puts everything else to the user:
// a "tool-approval-request" event and a pending approval that waits at most
// `approval_wait` for the answer, holding no thread.
//
// The call's session is the session of its hook token (the route checked
// it); clues in the body never attribute the call to another session.
// Never fails: every path ends in one reply.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/approval/approval_broker.hpp"
#include "agents/approval/private_review_policy.hpp"
#include "agents/approval/project_context_switch.hpp"
#include "agents/claude_code/approval_server/hook_reply.hpp"
#include "agents/claude_code/approval_server/internal_tool_authorization.hpp"
#include "agents/claude_code/approval_server/request_records.hpp"
#include "agents/session_tables/live_sessions.hpp"
#include "core/result.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::approval_server {

// What the managed orchestration policy says of a call.
struct ManagedVerdict {
  enum class Kind { kNotManaged, kAllowed, kDenied, kError };
  Kind kind = Kind::kNotManaged;
  std::optional<ManagedToolAuthorization> authorization;
  std::string text;  // the deny reason or the error
};

// The running project-context bridge, as the internal-tool check reads it.
// The view holds the bridge while one check reads it; its holder awaits
// nothing else meanwhile.
class ProjectContextBridgeView {
 public:
  virtual ~ProjectContextBridgeView() = default;
  [[nodiscard]] virtual std::optional<ProjectContextServerEntry> server_entry(const std::string& session_id) = 0;
  [[nodiscard]] virtual std::optional<BridgeCapability> capability(const std::string& token) = 0;
};

// What the decision uses of other subsystems. complete_decision_services
// fills each one left empty: events to the application's windows, the
// worktree deploy guard of the project's handover document, the managed
// policy of the application's orchestration session registry, and least
// forms where the caller gave none (no review registrations, no
// project-context bridge).
struct DecisionServices {
  std::shared_ptr<agents::ApprovalBroker> broker;
  // Emits an event to the session's windows; fails with a message.
  std::function<Result<void, std::string>(const shell::ApplicationHandle&, std::string_view event,
                                          const std::string& payload_json)>
      emit;
  std::chrono::steady_clock::duration approval_wait = std::chrono::minutes(5);
  // The private review registration of a session, or the registry's failure.
  std::function<Result<std::optional<ReviewEventBinding>, std::string>(const std::string& session_id)> review_lookup;
  // The managed orchestration policy; by default the application's
  // orchestration session registry decides.
  std::function<boost::asio::awaitable<ManagedVerdict>(agents::AppState&, const std::string& session_id,
                                                       const std::string& tool_name, const json::Value* tool_input)>
      managed_policy;
  // The deploy guard's denial of a shell command in a worktree session.
  std::function<std::optional<std::string>(const agents::LiveSessionRecord&, std::string_view command)> deploy_guard;
  // The bridge when it runs (null otherwise).
  std::function<boost::asio::awaitable<std::shared_ptr<ProjectContextBridgeView>>()> bridge;
  std::shared_ptr<ProjectContextSwitch> project_context_switch;
};

// Fills the least forms of every service left empty.
void complete_decision_services(DecisionServices& services);

// `input.brindle_session_id` is the token's session. `on_wait_for_user` is
// called once the call is put to the user, just before the wait begins (the
// route then watches its connection).
boost::asio::awaitable<HookResponse> decide_tool_approval(const DecisionServices& services, HookInput input,
                                                          std::function<void()> on_wait_for_user = {});

inline constexpr std::string_view kToolApprovalRequestEvent = "tool-approval-request";
inline constexpr std::string_view kToolApprovalDismissEvent = "tool-approval-dismiss";
inline constexpr std::string_view kSessionModeChangedEvent = "session-mode-changed";

}  // namespace qz::approval_server
