#include "agents/claude_code/process/managed_policy_attestation.hpp"

#include <fmt/format.h>

#include "agents/claude_code/process/claude_io_tasks.hpp"
#include "agents/app_state.hpp"
#include "core/log/log.hpp"

namespace qz::agents::claude_code {

InitPolicyVerdict check_init_permission_mode(const RawStreamEvent& event) {
  const auto* system = std::get_if<stream_event::System>(&event);
  if (system == nullptr || system->subtype != std::optional<std::string>("init")) return {};
  const auto* mode = system->extra.find("permissionMode");
  const auto* text = mode != nullptr ? mode->as_string() : nullptr;
  if (text != nullptr && *text == "dontAsk") return {InitPolicyCheck::kPassed, {}};
  return {InitPolicyCheck::kFailed,
          fmt::format("Managed Claude policy attestation expected system/init permissionMode=dontAsk, received {}",
                      text != nullptr ? *text : std::string("<missing>"))};
}

void attest_init_event(const shell::ApplicationHandle& app, const std::string& session_id,
                       const InitPolicyVerdict& verdict) {
  auto* state = app.state().try_get<AppState>();
  std::string reason = verdict.reason;
  if (state == nullptr || !state->orchestration_sessions) {
    reason = "Could not publish managed Claude policy attestation: Quillarbor app state is unavailable";
    QZ_LOG_ERROR(kClaudeProcessTarget,
                 "Managed Claude policy rejection for {} could not fail its turn closed: Quillarbor app state is "
                 "unavailable ({})",
                 session_id, reason);
    return;
  }
  auto& registry = *state->orchestration_sessions;
  const bool passed = verdict.check == InitPolicyCheck::kPassed;
  auto published = registry.publish_policy_attestation(session_id, passed ? std::nullopt : std::optional(reason));
  if (published.has_value() && passed) return;
  if (!published.has_value()) reason = "Could not publish managed Claude policy attestation: " + published.error();
  auto failed = registry.fail_managed_turn_closed(session_id, reason);
  if (!failed.has_value()) {
    QZ_LOG_ERROR(kClaudeProcessTarget, "Managed Claude policy rejection for {} could not fail its turn closed: {} ({})",
                 session_id, failed.error(), reason);
    return;
  }
  QZ_LOG_ERROR(kClaudeProcessTarget, "Managed Claude session {} failed its native policy attestation and was cancelled: {}",
               session_id, reason);
  // The durable staging of a failed running turn belongs to the
  // orchestration; it records its own failures.
  if (*failed) registry.request_policy_rejection_staging(*state, session_id);
}

StreamEventScreen policy_attestation_screen(shell::ApplicationHandle app, std::string session_id) {
  StreamEventScreen screen;
  screen.applies = [](const RawStreamEvent& event) {
    return check_init_permission_mode(event).check != InitPolicyCheck::kNotApplicable;
  };
  screen.screen = [app = std::move(app), session_id = std::move(session_id)](const RawStreamEvent& event) {
    attest_init_event(app, session_id, check_init_permission_mode(event));
  };
  return screen;
}

}  // namespace qz::agents::claude_code
