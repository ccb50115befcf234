#pragma once
// The policy attestation of a managed Claude Code process: it sits between
// the stream parser and the message router and passes every event on
// unchanged. When the CLI's system/init event goes by, the permission mode
// it reports must be "dontAsk"; the verdict is published on the session's
// orchestration entry, and a failed or unpublishable one fails the running
// turn closed and cancels the session. The event flow never stops.
// Log target quillarbor_lib::agents::claude_code::process.

#include <optional>
#include <string>

#include "agents/claude_code/routing/stream_routing_task.hpp"
#include "agents/claude_code/stream/stream_records.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents::claude_code {

enum class InitPolicyCheck { kNotApplicable, kPassed, kFailed };

struct InitPolicyVerdict {
  InitPolicyCheck check = InitPolicyCheck::kNotApplicable;
  std::string reason;  // when failed
};

// Only system events whose subtype is exactly "init" are checked.
[[nodiscard]] InitPolicyVerdict check_init_permission_mode(const RawStreamEvent& event);

// Publishes the verdict of one checked event and fails the session closed
// when it is not a published pass.
void attest_init_event(const shell::ApplicationHandle& app, const std::string& session_id,
                       const InitPolicyVerdict& verdict);

// The attestation as the routing task's screen (route_stream_output): it
// applies to the events check_init_permission_mode checks.
[[nodiscard]] StreamEventScreen policy_attestation_screen(shell::ApplicationHandle app, std::string session_id);

}  // namespace qz::agents::claude_code
