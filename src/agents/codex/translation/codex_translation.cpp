/*
 * Turns one app-server notification into the interface events to emit for it. The dispatcher at
 * the end first sorts out notifications of other threads, then looks the method up in a fixed
 * table and calls its handler, which reads the params and returns a list of events. What must last
 * between notifications is in the context's CodexThreadState: the session's own thread id, the
 * known child agents and the text gathered for items in flight. Until an own thread id is known,
 * no notification counts as foreign, so the filters take effect only after one is claimed through
 * thread/started.
 */
#include "agents/codex/translation/codex_translation.hpp"

#include <array>

#include "agents/codex/codex_thread_state.hpp"
#include "agents/codex/translation/codex_event_builders.hpp"
#include "agents/codex/translation/codex_translation_internal.hpp"
#include "core/log/log.hpp"
#include "core/text_debug.hpp"

namespace qz::agents::codex {

namespace fe = agents::frontend_event;
using namespace translation_detail;

namespace translation_detail {

// Folds only the letters A to Z, byte by byte, so the result does not depend on the locale and
// bytes outside ASCII must match exactly. "SandboxError" equals "sandboxError", because 'S' - 'A'
// + 'a' is 's'.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void record_item_delta(CodexThreadState& state, const std::string& item_id, std::string_view piece) {
  // The guard lives until the function returns, so finding or creating the record and appending to
  // it happen under one lock. A piece whose item has no record yet is kept too.
  auto items = state.in_flight_items().lock();
  (*items)[item_id].text.append(piece);
}

}  // namespace translation_detail

namespace {

using Handler = CodexEvents (*)(const CodexTranslationContext&, const json::Value&);

CodexEvents translate_thread_started(const CodexTranslationContext& context, const json::Value& params) {
  const json::Value* thread = params.find("thread");
  // The top-level `id` is read only when `thread` is absent; a `thread` without a string id ends
  // the translation here.
  const std::string* id = text_member(thread != nullptr ? *thread : params, "id");
  if (id == nullptr) return {};
  // A returned value is the thread that already owns the session. The new thread is then a child,
  // and emitting its id would replace the session's durable CLI session id.
  const std::optional<std::string> other_owner = context.thread_state.claim_thread_id(*id);
  if (other_owner) {
    QZ_LOG_DEBUG(kTranslationTarget, "[codex {}] ignoring child thread/started: owner={} child={}",
                 context.session_id, *other_owner, *id);
    return {};
  }
  CodexEvents events;
  events.emplace_back(fe::CliSessionId{context.session_id, *id});
  return events;
}

// Reports the life of child agents: the own thread and threads not registered as children give no
// events.
CodexEvents translate_thread_status_changed(const CodexTranslationContext& context, const json::Value& params) {
  const std::string* thread_id = text_member(params, "threadId");
  if (thread_id == nullptr) return {};
  // While no own id is known this comparison is false, and the child lookup below decides alone.
  if (context.thread_state.thread_id() == *thread_id) return {};
  const std::optional<ChildAgentEntry> entry = context.thread_state.child_agent(*thread_id);
  if (!entry) return {};
  const json::Value* status = params.find("status");
  const std::string* type = status != nullptr ? text_member(*status, "type") : nullptr;
  if (type == nullptr) return {};

  // Stays empty for a type that is not an end, which is how the code below tells ends from
  // "active".
  std::string_view terminal;
  if (*type == "idle") terminal = "done";
  if (*type == "notLoaded") terminal = "interrupted";
  if (*type == "systemError") terminal = "error";
  CodexEvents events;
  if (!terminal.empty()) {
    // The completion is sent only when this call returns true, so an end status that it turns down
    // yields an empty list.
    if (context.thread_state.set_child_agent_status_once(*thread_id, std::string(terminal))) {
      events.emplace_back(fe::SubagentComplete{context.session_id, *thread_id, std::nullopt, std::nullopt,
                                               std::nullopt, std::string(terminal)});
    }
    return events;
  }
  if (*type != "active") return {};
  // `entry` was fetched before any update here, so its status still tells whether the child had
  // ended before this notification.
  if (entry->status) {
    // The child had ended and works again: announce it anew.
    context.thread_state.update_codex_thread_state(*thread_id, entry->label);
    events.push_back(subagent_started_event(context.session_id, *thread_id, entry->label));
  }
  // Goes out for each "active" status of a known child, and after the renewed start event if there
  // is one, so a reader sees the start first.
  events.emplace_back(fe::SubagentProgress{context.session_id, *thread_id, std::nullopt, std::nullopt, "Working"});
  return events;
}

CodexEvents translate_agent_message_delta(const CodexTranslationContext& context, const json::Value& params) {
  const std::string* delta = text_member(params, "delta");
  if (delta == nullptr || delta->empty()) return {};
  // Without an `itemId` the text is still sent to the interface; it is just not gathered for an
  // item.
  if (const std::string* item_id = text_member(params, "itemId")) {
    record_item_delta(context.thread_state, *item_id, *delta);
  }
  CodexEvents events;
  events.emplace_back(fe::TextDelta{context.session_id, *delta});
  return events;
}

CodexEvents translate_reasoning_delta(const CodexTranslationContext& context, const json::Value& params) {
  // The first of the three keys that is present decides, whatever it holds.
  const json::Value* piece = nullptr;
  for (const std::string_view key : {"delta", "text", "summaryPart"}) {
    // The assignment inside the condition leaves `piece` null when no key is found. With {"delta":
    // 5, "text": "abc"} the loop stops at `delta`, which is no string, so nothing is emitted.
    if ((piece = params.find(key)) != nullptr) break;
  }
  const std::string* text = piece != nullptr ? piece->as_string() : nullptr;
  if (text == nullptr || text->empty()) return {};
  if (const std::string* item_id = text_member(params, "itemId")) {
    record_item_delta(context.thread_state, *item_id, *text);
  }
  CodexEvents events;
  events.emplace_back(fe::ThinkingDelta{context.session_id, *text});
  return events;
}

// Unlike the text deltas, this returns a progress event even without any output, so the elapsed
// time still reaches the interface.
CodexEvents translate_command_output_delta(const CodexTranslationContext& context, const json::Value& params) {
  std::string item_id = text_or(params, "itemId", "");
  const json::Value* elapsed = params.find("elapsedSeconds");
  const double elapsed_seconds = elapsed != nullptr ? elapsed->as_f64().value_or(0.0) : 0.0;
  const json::Value* piece = params.find("delta");
  // `chunk` counts only when `delta` is absent; a `delta` of another type is not replaced by it.
  if (piece == nullptr) piece = params.find("chunk");
  std::optional<std::string> content_delta;
  if (const std::string* text = piece != nullptr ? piece->as_string() : nullptr; text != nullptr && !text->empty()) {
    // Must come before the event is built, since that moves `item_id` away.
    record_item_delta(context.thread_state, item_id, *text);
    content_delta = *text;
  }
  CodexEvents events;
  events.emplace_back(fe::ToolProgress{context.session_id, std::move(item_id), "Bash", elapsed_seconds,
                                       std::move(content_delta)});
  return events;
}

CodexEvents translate_hook_started(const CodexTranslationContext& context, const json::Value& params) {
  CodexEvents events;
  events.push_back(hook_status_event(context.session_id, params, "started"));
  return events;
}

CodexEvents translate_hook_completed(const CodexTranslationContext& context, const json::Value& params) {
  CodexEvents events;
  events.push_back(hook_status_event(context.session_id, params, "completed"));
  return events;
}

CodexEvents translate_mcp_startup(const CodexTranslationContext& context, const json::Value& params) {
  return mcp_startup_status_events(context.session_id, params);
}

CodexEvents translate_thread_settings(const CodexTranslationContext& context, const json::Value& params) {
  if (!accepts_own_thread_notification(context, params)) return {};
  return plan_mode_changed_events(context, params);
}

// One row of the dispatch table. A null handler marks a method that is known but yields no events,
// the same result as for an unlisted one.
struct MethodRoute {
  std::string_view method;
  Handler handler;
};

// Every method the translation reads; any other (thread/closed,
// thread/archived, ...) gives nothing.
constexpr std::array<MethodRoute, 20> kMethodRoutes = {{
    {"item/agentMessage/delta", translate_agent_message_delta},
    {"item/commandExecution/outputDelta", translate_command_output_delta},
    {"item/reasoning/textDelta", translate_reasoning_delta},
    {"item/reasoning/summaryTextDelta", translate_reasoning_delta},
    {"item/reasoning/summaryPartAdded", translate_reasoning_delta},
    {"item/started", map_codex_item_started},
    {"item/completed", map_codex_item_completed},
    {"thread/tokenUsage/updated", translate_token_usage},
    {"account/rateLimits/updated", translate_rate_limits},
    {"turn/started", translate_turn_started},
    {"turn/completed", translate_turn_completed},
    {"thread/started", translate_thread_started},
    {"thread/status/changed", translate_thread_status_changed},
    {"hook/started", translate_hook_started},
    {"hook/completed", translate_hook_completed},
    {"mcpServer/startupStatus/updated", translate_mcp_startup},
    {"thread/settings/updated", translate_thread_settings},
    {"error", translate_codex_error},
    {"thread/closed", nullptr},
    {"thread/archived", nullptr},
}};

// A notification of another thread than the session's own: nothing, except
// the file changes of child threads where the session lets them through.
bool is_child_thread_notification(const CodexTranslationContext& context, std::string_view method,
                                  const json::Value& params) {
  // These two pass even for other threads, because their handlers tell own and child threads apart
  // themselves.
  if (method == "thread/started" || method == "thread/status/changed") return false;
  const std::string* thread_id = text_member(params, "threadId");
  if (thread_id == nullptr) return false;
  const auto own = context.thread_state.thread_id();
  // Both ids must be known and differ; a notification without a string `threadId` is not treated
  // as a child's.
  return own && *own != *thread_id;
}

}  // namespace

// Stricter than the dispatcher's child check: once an own id is known, a notification without a
// string `threadId` is refused here, though it passed there.
bool accepts_own_thread_notification(const CodexTranslationContext& context, const json::Value& params) {
  const auto own = context.thread_state.thread_id();
  if (!own) return true;
  const std::string* thread_id = text_member(params, "threadId");
  if (thread_id != nullptr && *thread_id == *own) return true;
  if (log::enabled(log::Level::kDebug)) {
    QZ_LOG_DEBUG(kTranslationTarget, "[codex {}] ignoring foreign thread notification: owner={} event={}",
                 context.session_id, *own,
                 debug_optional(thread_id != nullptr ? std::optional<std::string>(*thread_id) : std::nullopt));
  }
  return false;
}

CodexEvents translate_codex_notification(const CodexTranslationContext& context, std::string_view method,
                                         json::Value params) {
  if (is_child_thread_notification(context, method, params)) {
    // The type is read from `item`, or from the params themselves when there is no `item`.
    const json::Value* kind = item_of(params).find("type");
    const bool file_change = kind != nullptr && kind->as_string() != nullptr && *kind->as_string() == "fileChange";
    if (!file_change || !context.allow_child_file_changes) return {};
    // Child file changes go straight to the item handlers and skip the table, so a fileChange item
    // under any other method gives nothing.
    if (method == "item/started") return map_codex_item_started(context, params);
    if (method == "item/completed") return map_codex_item_completed(context, params);
    return {};
  }
  for (const MethodRoute& route : kMethodRoutes) {
    if (route.method == method) return route.handler != nullptr ? route.handler(context, params) : CodexEvents{};
  }
  return {};
}

}  // namespace qz::agents::codex
