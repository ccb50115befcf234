#pragma once
// The approval broker: turns one of the app-server's seven consent requests
// into a ToolApprovalRequest shaped like a Claude Code tool approval (so the
// interface, the automatic policies and the Team STRICT gate treat every
// agent alike) and records what its one reply needs in the session's
// pending table under the new request id. It never waits and never decides.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/approval/tool_approval_events.hpp"
#include "agents/codex/codex_thread_state.hpp"
#include "agents/rpc/rpc_message.hpp"
#include "core/json/value.hpp"

namespace qz::agents::codex {

// The kind of a recognised server-request method; none for any other.
[[nodiscard]] std::optional<CodexApprovalKind> codex_approval_kind(std::string_view method);

// The tool name the interface is shown for a request of `kind`.
[[nodiscard]] std::string codex_approval_tool_name(CodexApprovalKind kind, const json::Value& params);

// The request with a fresh random request id, its pending entry already in
// `state`; nothing (and no entry) for a method that is not one of the seven.
[[nodiscard]] std::optional<ToolApprovalRequest> build_codex_approval_request(const rpc::RpcRequestId& id,
                                                                            std::string_view session_id,
                                                                            std::string_view method,
                                                                            const json::Value& params,
                                                                            CodexThreadState& state);

// The question objects of a user-input request, in the interface's shape.
[[nodiscard]] json::Array normalize_user_input_questions(const json::Array& questions);
[[nodiscard]] json::Array normalize_question_options(const json::Array& options);

}  // namespace qz::agents::codex
