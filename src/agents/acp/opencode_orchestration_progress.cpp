/*
 * Turns chat events into progress records for the interface and emits them. An event is first
 * reduced to a kind and a message, then joined with the run, session and cost; events with nothing
 * to tell yield no record. Building a record emits nothing, so the caller chooses how to send it.
 * Ending a run from several threads depends on the shared end-reported flag, which only the
 * emit-once path checks.
 */
#include "agents/acp/opencode_orchestration_progress.hpp"

#include <fmt/format.h>

namespace qz::agents::acp {
namespace opencode_orchestration_progress_detail {

// A member of another JSON type counts as missing.
const std::string* text_member(const json::Value& event, std::string_view key) {
  const json::Value* member = event.find(key);
  return member != nullptr ? member->as_string() : nullptr;
}

// The fallback is worded to fit the callers' sentences: a missing name gives "OpenCode started
// tool."
std::string tool_name_of(const json::Value& event) {
  const std::string* name = text_member(event, "tool_name");
  return name != nullptr ? *name : std::string("tool");
}

// The event type and message of a chat event, or none.
std::optional<std::pair<std::string_view, std::string>> describe_event(const json::Value& event) {
  using Described = std::pair<std::string_view, std::string>;
  const std::string* type = text_member(event, "type");
  // An event without a textual type is dropped, like the unknown types at the end.
  if (type == nullptr) return std::nullopt;
  if (*type == "text_delta") {
    const std::string* text = text_member(event, "text");
    if (text == nullptr || text->empty()) return std::nullopt;
    return Described{"text", *text};
  }
  if (*type == "text_complete") return Described{"text", "OpenCode completed its response."};
  if (*type == "thinking_delta") {
    const std::string* thinking = text_member(event, "thinking");
    if (thinking == nullptr || thinking->empty()) return std::nullopt;
    return Described{"thinking", *thinking};
  }
  if (*type == "thinking_complete") return Described{"thinking", "OpenCode finished analyzing the current step."};
  if (*type == "tool_use_start") return Described{"tool", fmt::format("OpenCode started {}.", tool_name_of(event))};
  if (*type == "tool_progress") {
    const std::string* delta = text_member(event, "content_delta");
    // An empty delta falls through to the general "is running" message, whereas empty text and
    // thinking deltas produce no event.
    if (delta != nullptr && !delta->empty()) return Described{"tool", *delta};
    return Described{"tool", fmt::format("OpenCode is running {}.", tool_name_of(event))};
  }
  if (*type == "tool_result") {
    const json::Value* is_error = event.find("is_error");
    // Only a value of true marks a failure; a missing flag, or one that yields no boolean,
    // compares unequal and reads as completed.
    const bool failed = is_error != nullptr && is_error->as_bool() == std::optional<bool>(true);
    return Described{"tool", failed ? "An OpenCode tool action failed." : "OpenCode completed a tool action."};
  }
  if (*type == "turn_complete") {
    // The kind is "finished" whatever the stop reason, so "max_tokens" gives "OpenCode
    // orchestration finished (max_tokens)." and the reader learns the cause from the message
    // alone.
    const std::string* stop = text_member(event, "stop_reason");
    return Described{"finished",
                     fmt::format("OpenCode orchestration finished ({}).", stop != nullptr ? *stop : "end_turn")};
  }
  if (*type == "process_error") {
    const std::string* error = text_member(event, "error");
    // Only a missing or non-text error gets the fallback; an empty string is passed on as it is.
    return Described{"finished", error != nullptr ? *error : std::string("OpenCode ACP session failed.")};
  }
  if (*type == "process_exited") {
    return Described{"finished", "OpenCode ACP session exited before completing the orchestration."};
  }
  return std::nullopt;
}

}  // namespace opencode_orchestration_progress_detail

std::optional<OpenCodeOrchestrationProgress> progress_for_event(std::string_view run_id, std::string_view session_id,
                                                                double cost_usd, const json::Value& event) {
  // The kind is a view of a string literal and the message an owned copy, so neither depends on
  // the event's lifetime.
  auto described = opencode_orchestration_progress_detail::describe_event(event);
  if (!described) return std::nullopt;
  // A cost of 0.02 is passed on, while 0 or a negative one becomes none, so an unknown cost isn't
  // shown as zero.
  return OpenCodeOrchestrationProgress{std::string(run_id), std::string(described->first),
                                       std::move(described->second), std::string(session_id),
                                       cost_usd > 0 ? std::optional<double>(cost_usd) : std::nullopt};
}

void emit_orchestration_progress(const shell::ApplicationHandle& app, const OpenCodeOrchestrationProgress& progress) {
  app.emit(kOpenCodeOrchestrationProgressEvent, progress);
}

// Neither reads nor sets an end-reported flag, and hands the cost on unfiltered, so a given 0
// stays 0 here.
void emit_orchestration_progress_finished(const shell::ApplicationHandle& app, std::string_view run_id,
                                          std::string_view session_id, std::string_view message,
                                          std::optional<double> cost_usd) {
  emit_orchestration_progress(app, OpenCodeOrchestrationProgress{std::string(run_id), "finished", std::string(message),
                                                                 std::string(session_id), cost_usd});
}

bool emit_finished_once(std::atomic<bool>& end_reported, const shell::ApplicationHandle& app,
                        const OpenCodeOrchestrationProgress& progress) {
  // The exchange sets the flag and reads its old value in one step: of two racing callers one sees
  // false and emits, the other sees true and leaves. A separate load and store could let both
  // through. The flag is set before the emit, so a caller that gets false can't assume the event
  // has already gone out.
  if (end_reported.exchange(true)) return false;
  emit_orchestration_progress(app, progress);
  return true;
}

}  // namespace qz::agents::acp
