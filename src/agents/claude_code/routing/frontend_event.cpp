/*
 * Serializes one FrontendEvent into one JSON object appended to a caller's string.
 * write_frontend_event visits the variant, EventObject opens the object and writes the members
 * common to all events, the write_members overload for the held type adds its own, and end()
 * closes it. The type name comes from a table indexed by the variant's position, so table and
 * variant must keep the same order. Token usage is nested through write_usage_info, which can also
 * be used alone. Optional fields follow one of two conventions, a null value or no key at all, and
 * the choice is made field by field.
 */
#include "agents/claude_code/routing/frontend_event.hpp"

#include <array>

#include "core/json/writer.hpp"

namespace qz::agents::claude_code {
namespace frontend_event_detail {

// In FrontendEvent's variant order.
constexpr std::array<std::string_view, std::variant_size_v<FrontendEvent>> kEventTypes = {
    "session_init",      "text_delta",         "text_complete",      "thinking_delta",
    "thinking_complete", "agent_preparing",    "tool_use_start",     "tool_result",
    "tool_progress",     "subagent_progress",  "subagent_started",   "subagent_complete",
    "task_updated",      "task_notification",  "workflow_progress",  "usage_update",
    "compacting_status", "compact_complete",   "rate_limit_warning", "quota_exhausted",
    "cli_session_id",    "interrupt_result",   "model_changed",      "capabilities_discovered",
    "process_error",     "turn_complete",      "cli_denied_no_prompt", "protected_path_deny",
    "process_exited",    "review_mode_entered", "review_mode_exited", "codex_plan_mode_changed",
    "hook_prompt",       "hook_status",        "mcp_startup_status", "effort_changed",
    "codex_service_tier_changed", "session_notice", "dynamic_tool_call_denied", "auth_token_refresh_requested"};

// One event object: `type`, `agent_id` (when given) and `session_id` first,
// then members in call order.
class EventObject {
 public:
  // Opens the object and writes its head, so an EventObject is ready for members once built.
  // Nothing closes it automatically: end() has to be called after the last member, or the JSON
  // stays incomplete.
  EventObject(std::string& out, std::string_view type, std::string_view agent_id, std::string_view session_id)
      : writer_(out) {
    writer_.begin_object();
    text("type", type);
    // An empty agent_id means none was given, and the key is left out instead of being written as
    // an empty string.
    if (!agent_id.empty()) text("agent_id", agent_id);
    text("session_id", session_id);
  }
  void end() { writer_.end_object(); }

  // Like the other member functions, writes the key and then exactly one value, which keeps the
  // object well formed.
  void text(std::string_view key, std::string_view value) {
    writer_.key(key);
    writer_.string(value);
  }
  // Keeps the key and writes null when there is no value. An empty string is a value and is
  // written as one, so readers can tell the two apart.
  void text_or_null(std::string_view key, const std::optional<std::string>& value) {
    writer_.key(key);
    if (value) {
      writer_.string(*value);
    } else {
      writer_.null();
    }
  }
  // The counterpart of text_or_null: without a value the key itself is missing. Swapping one for
  // the other changes the JSON that readers receive.
  void text_if_present(std::string_view key, const std::optional<std::string>& value) {
    if (value) text(key, *value);
  }
  void boolean(std::string_view key, bool value) {
    writer_.key(key);
    writer_.boolean(value);
  }
  // Gives readers three states: true, false, and null for not known.
  void boolean_or_null(std::string_view key, std::optional<bool> value) {
    writer_.key(key);
    if (value) {
      writer_.boolean(*value);
    } else {
      writer_.null();
    }
  }
  // Int is deduced from the optional, so a count keeps its width and sign. A plain integer does
  // not match this parameter and has to be wrapped in an optional first, as ProcessExited does
  // with elapsed_ms.
  template <class Int>
  void integer_or_null(std::string_view key, std::optional<Int> value) {
    writer_.key(key);
    if (value) {
      writer_.integer(*value);
    } else {
      writer_.null();
    }
  }
  template <class Int>
  void integer_if_present(std::string_view key, std::optional<Int> value) {
    // Tests for presence, not for zero: a count of 0 is still written.
    if (!value) return;
    writer_.key(key);
    writer_.integer(*value);
  }
  void number(std::string_view key, double value) {
    writer_.key(key);
    writer_.number(value);
  }
  void number_or_null(std::string_view key, std::optional<double> value) {
    writer_.key(key);
    if (value) {
      writer_.number(*value);
    } else {
      writer_.null();
    }
  }
  // Embeds a whole JSON value under the key, which lets tool inputs, patches and capability lists
  // pass through without this code knowing their shape.
  void value(std::string_view key, const json::Value& value) {
    writer_.key(key);
    writer_.value(value);
  }
  void usage(std::string_view key, const UsageInfo& usage) {
    writer_.key(key);
    // write_usage_info starts a writer of its own, so the nested object is built in a separate
    // string and then inserted as finished JSON. Writing it with string() would turn it into a
    // quoted text.
    std::string text;
    write_usage_info(text, usage);
    writer_.raw(text);
  }
  // Writes an array with one object per denial; an empty list gives an empty array, not null. Both
  // denial events use it, so their JSON differs in the type member and not in layout.
  void denials(std::string_view key, const std::vector<PermissionDenial>& denials) {
    writer_.key(key);
    writer_.begin_array();
    for (const auto& denial : denials) {
      writer_.begin_object();
      writer_.key("tool_name");
      writer_.string(denial.tool_name);
      writer_.key("tool_use_id");
      writer_.string(denial.tool_use_id);
      writer_.key("tool_input");
      writer_.value(denial.tool_input);
      writer_.end_object();
    }
    writer_.end_array();
  }
  // Keeps the fragments in vector order, each with the id of its hook run, and writes an empty
  // array when there are none.
  void fragments(std::string_view key, const std::vector<frontend_event::HookPromptFragment>& fragments) {
    writer_.key(key);
    writer_.begin_array();
    for (const auto& fragment : fragments) {
      writer_.begin_object();
      writer_.key("hook_run_id");
      writer_.string(fragment.hook_run_id);
      writer_.key("text");
      writer_.string(fragment.text);
      writer_.end_object();
    }
    writer_.end_array();
  }

 private:
  json::Writer writer_;
};

using namespace frontend_event;

// There is one write_members overload for each event type, chosen by the visit in
// write_frontend_event. The head is already written at this point, and the order of calls is the
// order of keys. A new event type needs an overload here and a name at the matching place in
// kEventTypes; a name missing at the end of that table would still compile and leave an empty
// type.
void write_members(EventObject& o, const SessionInit& e) {
  o.text_or_null("model", e.model);
  o.text_if_present("thinking_effort", e.thinking_effort);
}
void write_members(EventObject& o, const TextDelta& e) { o.text("text", e.text); }
void write_members(EventObject& o, const TextComplete& e) { o.text("full_text", e.full_text); }
void write_members(EventObject& o, const ThinkingDelta& e) { o.text("thinking", e.thinking); }
void write_members(EventObject& o, const ThinkingComplete& e) { o.text("full_thinking", e.full_thinking); }
void write_members(EventObject& o, const AgentPreparing& e) { o.text("tool_use_id", e.tool_use_id); }
void write_members(EventObject& o, const ToolUseStart& e) {
  o.text("tool_use_id", e.tool_use_id);
  o.text("tool_name", e.tool_name);
  o.value("tool_input", e.tool_input);
}
// A result without content still has the content key, as null, so is_error is not the only sign of
// what happened.
void write_members(EventObject& o, const ToolResult& e) {
  o.text("tool_use_id", e.tool_use_id);
  o.text_or_null("content", e.content);
  o.boolean("is_error", e.is_error);
}
// content_delta appears just in events that bring new output; one that only reports elapsed time
// has no such key.
void write_members(EventObject& o, const ToolProgress& e) {
  o.text("tool_use_id", e.tool_use_id);
  o.text("tool_name", e.tool_name);
  o.number("elapsed_seconds", e.elapsed_seconds);
  o.text_if_present("content_delta", e.content_delta);
}
// Unknown counts and activity are sent as null, so a reader can tell an unknown count from a count
// of 0.
void write_members(EventObject& o, const SubagentProgress& e) {
  o.text("tool_use_id", e.tool_use_id);
  o.integer_or_null("tool_count", e.tool_count);
  o.integer_or_null("token_count", e.token_count);
  o.text_or_null("current_activity", e.current_activity);
}
void write_members(EventObject& o, const SubagentStarted& e) {
  o.text("tool_use_id", e.tool_use_id);
  o.text("description", e.description);
  o.text("subagent_type", e.subagent_type);
  o.text_if_present("model", e.model);
}
// Mixes both conventions: the two counts are present even when unknown, while model and status are
// left out.
void write_members(EventObject& o, const SubagentComplete& e) {
  o.text("tool_use_id", e.tool_use_id);
  o.integer_or_null("tool_count", e.tool_count);
  o.integer_or_null("token_count", e.token_count);
  o.text_if_present("model", e.model);
  o.text_if_present("status", e.status);
}
void write_members(EventObject& o, const TaskUpdated& e) {
  o.text("task_id", e.task_id);
  o.value("patch", e.patch);
}
// Here a missing usage drops the key, whereas TurnComplete writes it as null.
void write_members(EventObject& o, const TaskNotification& e) {
  o.text("tool_use_id", e.tool_use_id);
  o.text("task_id", e.task_id);
  o.text("status", e.status);
  o.text_if_present("summary", e.summary);
  o.text_if_present("output_file", e.output_file);
  if (e.usage) o.usage("usage", *e.usage);
}
// Everything beyond the two ids is optional and omitted when absent, so an update may carry as
// little as the ids alone.
void write_members(EventObject& o, const WorkflowProgress& e) {
  o.text("tool_use_id", e.tool_use_id);
  o.text("task_id", e.task_id);
  o.text_if_present("description", e.description);
  o.integer_if_present("total_tokens", e.total_tokens);
  o.integer_if_present("tool_uses", e.tool_uses);
  if (e.entries) o.value("entries", *e.entries);
}
void write_members(EventObject& o, const UsageUpdate& e) { o.usage("usage", e.usage); }
void write_members(EventObject& o, const CompactingStatus& e) {
  o.boolean("is_compacting", e.is_compacting);
  o.text_if_present("compact_result", e.compact_result);
}
// Either token count can be null, so a reader has to check both before working out how much was
// saved.
void write_members(EventObject& o, const CompactComplete& e) {
  o.text("trigger", e.trigger);
  o.integer_or_null("pre_tokens", e.pre_tokens);
  o.integer_or_null("post_tokens", e.post_tokens);
}
// No field is left out here: whatever is unknown becomes null, so each warning has the same set of
// keys. Using an if_present call for a new field would break that.
void write_members(EventObject& o, const RateLimitWarning& e) {
  o.number("utilization", e.utilization);
  o.number_or_null("resets_at", e.resets_at);
  o.text_or_null("rate_limit_type", e.rate_limit_type);
  o.text_or_null("scope_id", e.scope_id);
  o.number_or_null("used_percent", e.used_percent);
  o.number_or_null("remaining_percent", e.remaining_percent);
  o.integer_or_null("window_duration_mins", e.window_duration_mins);
  o.text_or_null("window_label", e.window_label);
  o.text_or_null("credits_balance", e.credits_balance);
  o.boolean_or_null("credits_unlimited", e.credits_unlimited);
  o.text_or_null("plan_type", e.plan_type);
  o.boolean("warning", e.warning);
  o.text_or_null("rate_limit_status", e.rate_limit_status);
  o.text_or_null("overage_status", e.overage_status);
  o.boolean_or_null("is_using_overage", e.is_using_overage);
}
// Also keeps a fixed set of keys, with null for an unknown provider code, reset time or limit
// type.
void write_members(EventObject& o, const QuotaExhausted& e) {
  o.text("reason", e.reason);
  o.text("source", e.source);
  o.text_or_null("provider_code", e.provider_code);
  o.text("message", e.message);
  o.number_or_null("resets_at", e.resets_at);
  o.text_or_null("rate_limit_type", e.rate_limit_type);
  o.boolean("during_turn", e.during_turn);
}
void write_members(EventObject& o, const CliSessionId& e) { o.text("cli_session_id", e.cli_session_id); }
// error can be null even when success is false, because the router passes on an empty error when
// the CLI gave no text.
void write_members(EventObject& o, const InterruptResult& e) {
  o.boolean("success", e.success);
  o.text_or_null("error", e.error);
}
// model is the requested one, so it must be read together with success: after a failure it names a
// model that was not confirmed.
void write_members(EventObject& o, const ModelChanged& e) {
  o.text("model", e.model);
  o.boolean("success", e.success);
  o.text_or_null("error", e.error);
}
// The first five values are written even when the CLI did not supply them; acp appears only when
// set, and the router's initialize answer leaves it empty.
void write_members(EventObject& o, const CapabilitiesDiscovered& e) {
  o.value("models", e.models);
  o.value("commands", e.commands);
  o.value("agents", e.agents);
  o.value("account", e.account);
  o.value("output_styles", e.output_styles);
  if (e.acp) o.value("acp", *e.acp);
}
// The code and status are omitted when absent. A failed handshake, for instance, sets neither, so
// error is the one member added after the head.
void write_members(EventObject& o, const ProcessError& e) {
  o.text("error", e.error);
  o.text_if_present("error_code", e.error_code);
  o.integer_if_present("api_error_status", e.api_error_status);
}
void write_members(EventObject& o, const TurnComplete& e) {
  o.integer_or_null("duration_ms", e.duration_ms);
  // The usage key stays present: without usage a default JSON value takes its place, in line with
  // the null members around it.
  if (e.usage) {
    o.usage("usage", *e.usage);
  } else {
    o.value("usage", json::Value());
  }
  o.number_or_null("cost_usd", e.cost_usd);
  o.integer_or_null("duration_api_ms", e.duration_api_ms);
  o.integer_or_null("num_turns", e.num_turns);
  o.text_or_null("stop_reason", e.stop_reason);
  // These two are omitted when absent, unlike the neighbouring members, which are written as null.
  o.text_if_present("terminal_reason", e.terminal_reason);
  o.text_if_present("model_name", e.model_name);
  o.integer_or_null("context_window", e.context_window);
  o.integer_or_null("max_output_tokens", e.max_output_tokens);
}
void write_members(EventObject& o, const CliDeniedNoPrompt& e) { o.denials("denials", e.denials); }
void write_members(EventObject& o, const ProtectedPathDeny& e) { o.denials("denials", e.denials); }
// exit_code and stderr_tail may be null, so a reader cannot count on a numeric exit code.
void write_members(EventObject& o, const ProcessExited& e) {
  o.integer_or_null("exit_code", e.exit_code);
  o.text_or_null("stderr_tail", e.stderr_tail);
  // elapsed_ms is not optional; the wrapping only lets it match the template parameter, and the
  // null branch is not taken.
  o.integer_or_null("elapsed_ms", std::optional<std::uint64_t>(e.elapsed_ms));
}
void write_members(EventObject& o, const ReviewModeEntered& e) {
  o.text("item_id", e.item_id);
  o.text("review", e.review);
}
void write_members(EventObject& o, const ReviewModeExited& e) {
  o.text("item_id", e.item_id);
  o.text("final_review", e.final_review);
}
void write_members(EventObject& o, const CodexPlanModeChanged& e) { o.boolean("enabled", e.enabled); }
// The fragments are nested as an array of objects, so one event can carry the text of several hook
// runs.
void write_members(EventObject& o, const HookPrompt& e) {
  o.text("item_id", e.item_id);
  o.fragments("fragments", e.fragments);
}
void write_members(EventObject& o, const HookStatus& e) {
  o.text("run_id", e.run_id);
  o.text("event_name", e.event_name);
  o.text("kind", e.kind);
  o.text("status", e.status);
  o.integer_or_null("duration_ms", e.duration_ms);
}
void write_members(EventObject& o, const McpStartupStatus& e) {
  o.text("name", e.name);
  o.text("status", e.status);
  o.text_or_null("error", e.error);
}
// Has the same layout as ModelChanged, with the effort in place of the model.
void write_members(EventObject& o, const EffortChanged& e) {
  o.text("effort", e.effort);
  o.boolean("success", e.success);
  o.text_or_null("error", e.error);
}
// A null tier is sent explicitly, so the event can also report that no tier is set.
void write_members(EventObject& o, const CodexServiceTierChanged& e) { o.text_or_null("service_tier", e.service_tier); }
void write_members(EventObject& o, const SessionNotice& e) { o.text("message", e.message); }
void write_members(EventObject& o, const DynamicToolCallDenied& e) {
  o.text("tool", e.tool);
  // The field has a longer name than its key because namespace is a reserved word in C++.
  o.text_or_null("namespace", e.tool_namespace);
}
void write_members(EventObject& o, const AuthTokenRefreshRequested& e) {
  o.text_or_null("previous_account_id", e.previous_account_id);
  o.text("reason", e.reason);
}

// Does the job of EventObject's integer_or_null for write_usage_info, which works on a bare writer
// and must not write an event head.
template <class Int>
void write_count_or_null(json::Writer& writer, std::string_view key, const std::optional<Int>& value) {
  writer.key(key);
  if (value) {
    writer.integer(*value);
  } else {
    writer.null();
  }
}

}  // namespace frontend_event_detail

using namespace frontend_event_detail;

// Relies on the event holding a value, since its index is used directly as the table position.
std::string_view frontend_event_type(const FrontendEvent& event) { return kEventTypes[event.index()]; }

std::string_view frontend_event_session_id(const FrontendEvent& event) {
  return std::visit([](const auto& e) { return e.session_id; }, event);
}

// Appends to out and does not clear it, so several events can be collected in one string; any
// separator between them is up to the caller.
void write_frontend_event(std::string& out, const FrontendEvent& event, std::string_view agent_id) {
  std::visit(
      [&](const auto& e) {
        // The order matters: the constructor writes the head, write_members the event's own
        // fields, and end() the closing brace.
        EventObject object(out, kEventTypes[event.index()], agent_id, e.session_id);
        write_members(object, e);
        object.end();
      },
      event);
}

std::string frontend_event_json(const FrontendEvent& event) {
  std::string out;
  // Passes no agent id and so takes the parameter's default.
  write_frontend_event(out, event);
  return out;
}

// Writes the four basic counts, service_tier and server_tool_use in every case, with null for what
// is unknown; iterations and the five counts at the end appear only when set. With nothing but
// input_tokens = 12, the object holds 12 under that key and null under the other five.
void write_usage_info(std::string& out, const UsageInfo& usage) {
  json::Writer writer(out);
  writer.begin_object();
  write_count_or_null(writer, "input_tokens", usage.input_tokens);
  write_count_or_null(writer, "output_tokens", usage.output_tokens);
  write_count_or_null(writer, "cache_creation_input_tokens", usage.cache_creation_input_tokens);
  write_count_or_null(writer, "cache_read_input_tokens", usage.cache_read_input_tokens);
  writer.key("service_tier");
  if (usage.service_tier) {
    writer.string(*usage.service_tier);
  } else {
    writer.null();
  }
  writer.key("server_tool_use");
  // Null here means there is no tool data at all; an object with null counts means the data exists
  // but a count is unknown.
  if (usage.server_tool_use) {
    writer.begin_object();
    write_count_or_null(writer, "web_search_requests", usage.server_tool_use->web_search_requests);
    write_count_or_null(writer, "web_fetch_requests", usage.server_tool_use->web_fetch_requests);
    writer.end_object();
  } else {
    writer.null();
  }
  // Missing iterations leave the key out, while a list that is present but empty gives an empty
  // array.
  if (usage.iterations) {
    writer.key("iterations");
    writer.begin_array();
    for (const auto& iteration : *usage.iterations) {
      writer.begin_object();
      write_count_or_null(writer, "input_tokens", iteration.input_tokens);
      write_count_or_null(writer, "output_tokens", iteration.output_tokens);
      write_count_or_null(writer, "cache_read_input_tokens", iteration.cache_read_input_tokens);
      write_count_or_null(writer, "cache_creation_input_tokens", iteration.cache_creation_input_tokens);
      writer.key("type");
      if (iteration.type) {
        writer.string(*iteration.type);
      } else {
        writer.null();
      }
      writer.end_object();
    }
    writer.end_array();
  }
  // Leaves out absent counts but keeps zeros. Because it tests first, the null branch of
  // write_count_or_null is not reached from here.
  const auto count_if_present = [&](std::string_view key, const std::optional<std::uint64_t>& value) {
    if (value) write_count_or_null(writer, key, value);
  };
  count_if_present("reasoning_output_tokens", usage.reasoning_output_tokens);
  count_if_present("model_context_window", usage.model_context_window);
  count_if_present("cumulative_input_tokens", usage.cumulative_input_tokens);
  count_if_present("cumulative_output_tokens", usage.cumulative_output_tokens);
  count_if_present("cumulative_reasoning_output_tokens", usage.cumulative_reasoning_output_tokens);
  writer.end_object();
}

}  // namespace qz::agents::claude_code
