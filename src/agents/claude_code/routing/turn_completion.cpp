// The end of a turn: the result line's error, quota and usage reports, the
// refused tool calls, and the clearing of the turn's thinking.

#include <algorithm>
#include <array>

#include "agents/approval/approval_broker.hpp"
#include "agents/claude_code/routing/event_readings.hpp"
#include "agents/claude_code/routing/router_handlers.hpp"
#include "agents/app_state.hpp"
#include "agents/quota_reason.hpp"
#include "core/log/log.hpp"

namespace qz::agents::claude_code {
namespace turn_completion_detail {

namespace fe = frontend_event;

// Denials of these tools go straight to the reported list, without asking the broker whether a
// prompt was shown.
constexpr std::array<std::string_view, 3> kAlwaysReportedDenials = {"ExitPlanMode", "EnterPlanMode",
                                                                    "AskUserQuestion"};

// Two denials give ["Bash", "Edit"], in the order received and with repeats kept; an empty list
// gives [].
std::string quoted_tool_names(const std::vector<PermissionDenial>& denials) {
  std::string names = "[";
  bool first = true;
  for (const auto& denial : denials) {
    if (!first) names += ", ";
    first = false;
    names += '"';
    names += denial.tool_name;
    names += '"';
  }
  names += ']';
  return names;
}

// The result text; else the CLI's own `errors` list (its strings joined by
// "; "), which an error result carries instead of a text; else "Unknown
// error".
std::string error_text_of(const ResultEvent& result) {
  // An empty result text still counts as given and is returned as it is, without looking at the
  // errors.
  if (result.result) return *result.result;
  std::string joined;
  if (const json::Value* errors = result.extra.find("errors"); errors != nullptr && errors->is_array()) {
    for (const auto& error : *errors->as_array()) {
      const auto* text = error.as_string();
      // Entries that are not strings are skipped: the list "a", 3, "b" gives "a; b". A list with
      // no usable text falls through to the fixed text.
      if (text == nullptr) continue;
      if (!joined.empty()) joined += "; ";
      joined += *text;
    }
  }
  return joined.empty() ? std::string("Unknown error") : joined;
}

// A turn the user stopped is not a failure, whichever stage the CLI names:
// "aborted_streaming" mid-answer, "aborted_tools" while a tool call (or its
// approval) was pending, and any later "aborted_" stage alike.
bool is_error_result(const ResultEvent& result) {
  const bool aborted = result.terminal_reason && result.terminal_reason->starts_with("aborted_");
  // A missing is_error counts as no failure. With is_error true, the reason "aborted_tools" gives
  // false, while any reason outside that prefix gives true.
  return result.is_error == true && !aborted;
}

}  // namespace turn_completion_detail

using namespace turn_completion_detail;

// Splits the denials in two by whether the broker knows of a prompt for the tool in this session,
// and sends at most one event for each group. Both groups keep the CLI's order.
void report_permission_denials(RouterContext& context, std::vector<PermissionDenial> denials) {
  AppState* state = context.emitter.state();
  ApprovalBroker* broker = state != nullptr ? state->approval_broker.get() : nullptr;
  std::vector<PermissionDenial> no_prompt;
  std::vector<PermissionDenial> reported;
  for (auto& denial : denials) {
    // The default when the broker cannot be asked: without AppState or a broker, every denial
    // lands in the reported group and none is called unprompted.
    bool asked = true;
    const bool always_reported = std::find(kAlwaysReportedDenials.begin(), kAlwaysReportedDenials.end(),
                                           denial.tool_name) != kAlwaysReportedDenials.end();
    if (!always_reported && broker != nullptr) asked = broker->was_tool_prompted(context.session_id, denial.tool_name);
    (asked ? reported : no_prompt).push_back(std::move(denial));
  }
  if (!no_prompt.empty()) {
    // Logged first, because the event below takes the list away.
    QZ_LOG_WARN(kRouterTarget,
                "[message_router] CLI denied {} tool call(s) with NO Quillarbor prompt shown \xE2\x80\x94 "
                "environment/MCP denial, not a user decision (session: {}, tools: {})",
                no_prompt.size(), context.session_id, quoted_tool_names(no_prompt));
    context.emit_chat(fe::CliDeniedNoPrompt{context.session_id, std::move(no_prompt)}, "cli-denied-no-prompt");
  }
  if (!reported.empty()) {
    QZ_LOG_INFO(kRouterTarget, "[message_router] {} tool denial(s) reported by CLI (session: {})", reported.size(),
                context.session_id);
    context.emit_chat(fe::ProtectedPathDeny{context.session_id, std::move(reported)}, "protected-path-deny");
  }
}

// The order of events is fixed here: conversation id, denials, error, quota, then turn-complete as
// the last one. Each step before it is optional, but turn-complete is sent for failed and aborted
// turns too.
void handle_result(RouterContext& context, ResultEvent result) {
  if (result.session_id) persist_cli_session_id(context, *result.session_id);
  if (result.permission_denials && !result.permission_denials->empty()) {
    report_permission_denials(context, std::move(*result.permission_denials));
  }
  // Decided before terminal_reason is moved into the turn-complete event, and used again for the
  // stop reason.
  const bool failed = is_error_result(result);
  if (failed) {
    const std::string error_text = error_text_of(result);
    context.emit_chat(fe::ProcessError{context.session_id, error_text,
                                       classify_auth_failure(error_text, result.api_error_status),
                                       result.api_error_status},
                      "process-error");
    // A quota failure is reported twice on purpose of the two events: first as a process error,
    // then as exhausted quota with the same text.
    if (auto reason = detect_quota_reason(error_text)) {
      std::optional<std::string> provider_code = result.subtype;
      // The HTTP status takes the place of the subtype when there is one: 429 gives "http_429".
      if (result.api_error_status) provider_code = fmt::format("http_{}", *result.api_error_status);
      context.emit_chat(fe::QuotaExhausted{context.session_id, std::move(*reason), "claude_result",
                                           std::move(provider_code), error_text, std::nullopt, std::nullopt, true},
                        "quota-exhausted");
    }
  }
  ModelUsageLimits limits = read_model_usage_limits(result.model_usage);
  std::optional<std::string> stop_reason = result.stop_reason;
  // Only a failed turn without a stop reason gets "error". A reason given by the CLI is kept, and
  // an aborted turn without one stays without.
  if (failed && !stop_reason) stop_reason = "error";
  // Copied for the debug line below, since the event takes the name out of limits.
  const std::optional<std::string> model_name = limits.model_name;
  context.emit_chat(fe::TurnComplete{context.session_id, result.duration_ms, std::move(result.usage),
                                     result.cost_usd, result.duration_api_ms, result.num_turns,
                                     std::move(stop_reason), std::move(result.terminal_reason),
                                     std::move(limits.model_name), limits.context_window, limits.max_output_tokens},
                    "turn-complete");
  auto& turn = context.turn;
  if (log::enabled(log::Level::kDebug)) {
    QZ_LOG_DEBUG(kRouterTarget, "[message-router] turn complete for session={} model={} thinking_blocks={}",
                 context.session_id, model_name ? fmt::format("Some(\"{}\")", *model_name) : std::string("None"),
                 turn.thinking_blocks);
  }
  // Cleared only after the debug line has read the block count, so the next turn starts with no
  // thinking text, no open block and a count of zero.
  turn.thinking_text.clear();
  turn.open_thinking_index.reset();
  turn.thinking_blocks = 0;
}

}  // namespace qz::agents::claude_code
