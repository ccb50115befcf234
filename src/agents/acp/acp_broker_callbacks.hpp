#pragma once
// How an ACP session's permission bridge reaches the rest of the
// application: the approval events it raises (suppressed for sessions that
// an orchestration run owns, whose approvals its policy decides) and the
// lookup of a session's live private-review capability. The review registry
// is filled by orchestration; until it puts its own lookup in, it knows no
// session.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agents/approval/private_review_policy.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents::acp {

// "tool-approval-request" and "tool-approval-dismiss" of a managed session
// are not emitted (warned when the ownership cannot be read: "[acp {sid}]
// suppressed {event}: managed ownership unavailable: {error}"); every other
// event, and the approval events of other sessions, go to the interface.
// Blocking (one database lookup); true unless the event could not be
// written.
bool forward_acp_approval_event(const shell::ApplicationHandle& app, const std::string& session_id,
                                std::string_view event, const json::Value& payload);

// The deploy guard's refusal of a shell command of a session that runs in
// its own worktree (its project's handover document declares the guarded
// post-merge actions); nothing when it does not apply. Blocking.
[[nodiscard]] std::optional<std::string> acp_worktree_deploy_guard(const shell::ApplicationHandle& app,
                                                                   const std::string& session_id,
                                                                   const std::string& command);

// The Project Context switch of the settings, re-read at most once a second. Blocking.
[[nodiscard]] bool project_context_auto_approve_enabled();

using ReviewEventLookup =
    std::function<Result<std::optional<approval_server::ReviewEventBinding>, std::string>(const std::string& session_id)>;
// The lookup of the application's review event registry.
[[nodiscard]] ReviewEventLookup review_event_lookup(std::shared_ptr<ReviewEventRegistry> registry);

}  // namespace qz::agents::acp
