/*
 * Writes each kind of agent event as one JSON object. The event's position in the variant picks
 * its type tag from a table; the envelope writes the type, the agent id if there is one and the
 * session id, and the record declared for the kind then adds its members in the listed order.
 * Usage figures and tool denials have hand-written codecs that the records name per field. The
 * table and the variant must stay in the same order, and a new kind needs both a tag and a record.
 * A rate-limit warning has a second record, chosen when an agent id is given.
 */
#include "agents/events/frontend_event.hpp"

#include <array>
#include <optional>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/writer.hpp"

// Each event kind's members are one record declaration (session_id aside: the
// envelope writes it), so the wire order and the null-versus-absent rule of a
// member are stated once, beside its key. The nested shapes that belong to the
// stream's records (usage, permission denials) keep their writers here and are
// named per field.

namespace qz::agents::frontend_event_detail {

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

// Keeps the key whatever the value: an empty optional gives null, while a count of 0 is written as
// 0, so a reader can tell unknown from none. The integer type is a parameter, so the counts need
// not share one.
template <class Int>
void write_count_or_null(json::Writer& writer, std::string_view key, const std::optional<Int>& value) {
  writer.key(key);
  if (value) {
    writer.integer(*value);
  } else {
    writer.null();
  }
}

// The usage shape of write_usage_info, into an open writer.
void write_usage(json::Writer& writer, const UsageInfo& usage) {
  // Two rules meet in this object: the first six members are written each time, as null when
  // empty, and the rest appear only when set. Moving a member from one group to the other changes
  // what readers get.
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
  // An absent block is a single null, but a present one is an object whose two counts may each be
  // null.
  if (usage.server_tool_use) {
    writer.begin_object();
    write_count_or_null(writer, "web_search_requests", usage.server_tool_use->web_search_requests);
    write_count_or_null(writer, "web_fetch_requests", usage.server_tool_use->web_fetch_requests);
    writer.end_object();
  } else {
    writer.null();
  }
  // Presence is what counts: a list that is set but empty is written as [], and only an unset one
  // drops the key.
  if (usage.iterations) {
    writer.key("iterations");
    writer.begin_array();
    for (const auto& iteration : *usage.iterations) {
      writer.begin_object();
      write_count_or_null(writer, "input_tokens", iteration.input_tokens);
      write_count_or_null(writer, "output_tokens", iteration.output_tokens);
      // Here the cache-read count comes before the cache-creation count, the reverse of the outer
      // object; the order shows in the written text.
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
  // Tests whether the optional is set, not its number, so a count of 0 still appears. The null
  // branch of write_count_or_null is not reached from here.
  const auto count_if_present = [&](std::string_view key, const std::optional<std::uint64_t>& value) {
    if (value) write_count_or_null(writer, key, value);
  };
  // These are members that the Codex token usage fills; for usage that leaves all five empty, the
  // object ends after iterations or, without those, after server_tool_use.
  count_if_present("reasoning_output_tokens", usage.reasoning_output_tokens);
  count_if_present("model_context_window", usage.model_context_window);
  count_if_present("cumulative_input_tokens", usage.cumulative_input_tokens);
  count_if_present("cumulative_output_tokens", usage.cumulative_output_tokens);
  count_if_present("cumulative_reasoning_output_tokens", usage.cumulative_reasoning_output_tokens);
  writer.end_object();
}

// A usage member; an empty optional one is null (or left out, when its field
// says so).
struct UsageCodec {
  // Serves usage fields that are not optional; as the exact match, it is preferred to the overload
  // below, which would first need a conversion.
  static void write(json::Writer& writer, const UsageInfo& usage) { write_usage(writer, usage); }
  static void write(json::Writer& writer, const std::optional<UsageInfo>& usage) {
    if (usage) {
      write_usage(writer, *usage);
    } else {
      writer.null();
    }
  }
};

// The tool calls the CLI refused: name, id and input of each.
struct DenialsCodec {
  // An empty list is written as [], not as null, so a reader can loop over it without a test.
  static void write(json::Writer& writer, const std::vector<PermissionDenial>& denials) {
    writer.begin_array();
    for (const auto& denial : denials) {
      writer.begin_object();
      writer.key("tool_name");
      writer.string(denial.tool_name);
      writer.key("tool_use_id");
      writer.string(denial.tool_use_id);
      writer.key("tool_input");
      // Written as a JSON value, so a structured input nests here as it is instead of becoming
      // quoted text.
      writer.value(denial.tool_input);
      writer.end_object();
    }
    writer.end_array();
  }
};

// A rate-limit warning as the agent-neutral events write it (the events that
// name their agent): the same members, but the scope follows the window's
// label instead of its type.
struct AgentNeutralRateLimitWarning : frontend_event::RateLimitWarning {};

}  // namespace qz::agents::frontend_event_detail

namespace qz::json {
namespace frontend_wire = agents::frontend_event;
namespace frontend_wire_codecs = agents::frontend_event_detail;

template <>
struct RecordTraits<frontend_wire::SessionInit> {
  using E = frontend_wire::SessionInit;
  // Not the type tag of the event: that comes from kEventTypes, so this kind is sent as
  // session_init whatever stands here.
  static constexpr std::string_view name = "SessionInit";
  // The pattern for the records below: a field without a mark keeps its key in each event, and one
  // with skip_if_none is left out when empty. The list order is the output order, so a field
  // inserted in the middle shifts the written text.
  static constexpr auto fields = std::make_tuple(field("model", &E::model),
                                                 field("thinking_effort", &E::thinking_effort).skip_if_none());
};
template <>
struct RecordTraits<frontend_wire::TextDelta> {
  using E = frontend_wire::TextDelta;
  static constexpr std::string_view name = "TextDelta";
  // With the text Hi, session s1 and no agent id, the event reads
  // {"type":"text_delta","session_id":"s1","text":"Hi"}; the envelope supplies all but the last
  // member.
  static constexpr auto fields = std::make_tuple(field("text", &E::text));
};
template <>
struct RecordTraits<frontend_wire::TextComplete> {
  using E = frontend_wire::TextComplete;
  static constexpr std::string_view name = "TextComplete";
  static constexpr auto fields = std::make_tuple(field("full_text", &E::full_text));
};
template <>
struct RecordTraits<frontend_wire::ThinkingDelta> {
  using E = frontend_wire::ThinkingDelta;
  static constexpr std::string_view name = "ThinkingDelta";
  static constexpr auto fields = std::make_tuple(field("thinking", &E::thinking));
};
template <>
struct RecordTraits<frontend_wire::ThinkingComplete> {
  using E = frontend_wire::ThinkingComplete;
  static constexpr std::string_view name = "ThinkingComplete";
  static constexpr auto fields = std::make_tuple(field("full_thinking", &E::full_thinking));
};
template <>
struct RecordTraits<frontend_wire::AgentPreparing> {
  using E = frontend_wire::AgentPreparing;
  static constexpr std::string_view name = "AgentPreparing";
  // Carries just an id, under the same key as in the tool and subagent records, so a reader can
  // match them on tool_use_id.
  static constexpr auto fields = std::make_tuple(field("tool_use_id", &E::tool_use_id));
};
template <>
struct RecordTraits<frontend_wire::ToolUseStart> {
  using E = frontend_wire::ToolUseStart;
  static constexpr std::string_view name = "ToolUseStart";
  // to_normalized_event copies these same three members by hand, so a member added to this record
  // does not reach the tap by itself.
  static constexpr auto fields = std::make_tuple(field("tool_use_id", &E::tool_use_id),
                                                 field("tool_name", &E::tool_name),
                                                 field("tool_input", &E::tool_input));
};
template <>
struct RecordTraits<frontend_wire::ToolResult> {
  using E = frontend_wire::ToolResult;
  static constexpr std::string_view name = "ToolResult";
  // Refers to its call by tool_use_id alone: unlike ToolUseStart and ToolProgress it has no
  // tool_name, so a reader that wants the name must remember it from an earlier event.
  static constexpr auto fields = std::make_tuple(field("tool_use_id", &E::tool_use_id),
                                                 field("content", &E::content),
                                                 field("is_error", &E::is_error));
};
template <>
struct RecordTraits<frontend_wire::ToolProgress> {
  using E = frontend_wire::ToolProgress;
  static constexpr std::string_view name = "ToolProgress";
  // content_delta is left out when empty, so a progress event that reports elapsed time alone has
  // no such key.
  static constexpr auto fields = std::make_tuple(field("tool_use_id", &E::tool_use_id),
                                                 field("tool_name", &E::tool_name),
                                                 field("elapsed_seconds", &E::elapsed_seconds),
                                                 field("content_delta", &E::content_delta).skip_if_none());
};
template <>
struct RecordTraits<frontend_wire::SubagentProgress> {
  using E = frontend_wire::SubagentProgress;
  static constexpr std::string_view name = "SubagentProgress";
  static constexpr auto fields = std::make_tuple(field("tool_use_id", &E::tool_use_id),
                                                 field("tool_count", &E::tool_count),
                                                 field("token_count", &E::token_count),
                                                 field("current_activity", &E::current_activity));
};
template <>
struct RecordTraits<frontend_wire::SubagentStarted> {
  using E = frontend_wire::SubagentStarted;
  static constexpr std::string_view name = "SubagentStarted";
  // An unknown model is absent here, not null. SubagentComplete has the same optional key, so a
  // reader should look for it there as well.
  static constexpr auto fields = std::make_tuple(field("tool_use_id", &E::tool_use_id),
                                                 field("description", &E::description),
                                                 field("subagent_type", &E::subagent_type),
                                                 field("model", &E::model).skip_if_none());
};
template <>
struct RecordTraits<frontend_wire::SubagentComplete> {
  using E = frontend_wire::SubagentComplete;
  static constexpr std::string_view name = "SubagentComplete";
  // tool_count and token_count use the same keys as SubagentProgress, so a reader can replace the
  // running figures with these. Of the members here, only model and status may be missing.
  static constexpr auto fields = std::make_tuple(field("tool_use_id", &E::tool_use_id),
                                                 field("tool_count", &E::tool_count),
                                                 field("token_count", &E::token_count),
                                                 field("model", &E::model).skip_if_none(),
                                                 field("status", &E::status).skip_if_none());
};
template <>
struct RecordTraits<frontend_wire::TaskUpdated> {
  using E = frontend_wire::TaskUpdated;
  static constexpr std::string_view name = "TaskUpdated";
  // The patch sits under a key of its own, so its members cannot collide with those of the
  // envelope, such as type.
  static constexpr auto fields = std::make_tuple(field("task_id", &E::task_id), field("patch", &E::patch));
};
template <>
struct RecordTraits<frontend_wire::TaskNotification> {
  using E = frontend_wire::TaskNotification;
  static constexpr std::string_view name = "TaskNotification";
  // UsageCodec writes the value of usage, and the skip mark drops the key when it is empty instead
  // of letting the codec write null. summary and output_file may be missing in the same way.
  static constexpr auto fields = std::make_tuple(field("tool_use_id", &E::tool_use_id),
                                                 field("task_id", &E::task_id),
                                                 field("status", &E::status),
                                                 field("summary", &E::summary).skip_if_none(),
                                                 field("output_file", &E::output_file).skip_if_none(),
                                                 field_with<frontend_wire_codecs::UsageCodec>("usage", &E::usage)
                                                     .skip_if_none());
};
template <>
struct RecordTraits<frontend_wire::WorkflowProgress> {
  using E = frontend_wire::WorkflowProgress;
  static constexpr std::string_view name = "WorkflowProgress";
  // Only the two ids are sure to be present. A total_tokens or tool_uses of 0 is still written
  // when set, since the mark looks for an empty value and not for zero.
  static constexpr auto fields = std::make_tuple(field("tool_use_id", &E::tool_use_id),
                                                 field("task_id", &E::task_id),
                                                 field("description", &E::description).skip_if_none(),
                                                 field("total_tokens", &E::total_tokens).skip_if_none(),
                                                 field("tool_uses", &E::tool_uses).skip_if_none(),
                                                 field("entries", &E::entries).skip_if_none());
};
template <>
struct RecordTraits<frontend_wire::UsageUpdate> {
  using E = frontend_wire::UsageUpdate;
  static constexpr std::string_view name = "UsageUpdate";
  // The figures sit one level down, under usage, and not beside session_id. For Codex this is the
  // event that translate_token_usage builds.
  static constexpr auto fields =
      std::make_tuple(field_with<frontend_wire_codecs::UsageCodec>("usage", &E::usage));
};
template <>
struct RecordTraits<frontend_wire::CompactingStatus> {
  using E = frontend_wire::CompactingStatus;
  static constexpr std::string_view name = "CompactingStatus";
  // compact_result appears only when there is one, so a reader must take the current state from
  // is_compacting and not from its absence.
  static constexpr auto fields = std::make_tuple(field("is_compacting", &E::is_compacting),
                                                 field("compact_result", &E::compact_result).skip_if_none());
};
template <>
struct RecordTraits<frontend_wire::CompactComplete> {
  using E = frontend_wire::CompactComplete;
  static constexpr std::string_view name = "CompactComplete";
  static constexpr auto fields = std::make_tuple(field("trigger", &E::trigger),
                                                 field("pre_tokens", &E::pre_tokens),
                                                 field("post_tokens", &E::post_tokens));
};
template <>
struct RecordTraits<frontend_wire::RateLimitWarning> {
  using E = frontend_wire::RateLimitWarning;
  static constexpr std::string_view name = "RateLimitWarning";
  // Used when no agent id is given. The next record lists the same 15 members with scope_id in
  // another place, so a member added, dropped or renamed here must be changed there too.
  static constexpr auto fields = std::make_tuple(field("utilization", &E::utilization),
                                                 field("resets_at", &E::resets_at),
                                                 field("rate_limit_type", &E::rate_limit_type),
                                                 field("scope_id", &E::scope_id),
                                                 field("used_percent", &E::used_percent),
                                                 field("remaining_percent", &E::remaining_percent),
                                                 field("window_duration_mins", &E::window_duration_mins),
                                                 field("window_label", &E::window_label),
                                                 field("credits_balance", &E::credits_balance),
                                                 field("credits_unlimited", &E::credits_unlimited),
                                                 field("plan_type", &E::plan_type),
                                                 field("warning", &E::warning),
                                                 field("rate_limit_status", &E::rate_limit_status),
                                                 field("overage_status", &E::overage_status),
                                                 field("is_using_overage", &E::is_using_overage));
};
// The derived type exists to select this second order. The pointers name members of the base,
// through which a derived object can be read. scope_id stands eighth here and fourth in the record
// above.
template <>
struct RecordTraits<frontend_wire_codecs::AgentNeutralRateLimitWarning> {
  using E = frontend_wire::RateLimitWarning;
  static constexpr std::string_view name = "RateLimitWarning";
  static constexpr auto fields = std::make_tuple(field("utilization", &E::utilization),
                                                 field("resets_at", &E::resets_at),
                                                 field("rate_limit_type", &E::rate_limit_type),
                                                 field("used_percent", &E::used_percent),
                                                 field("remaining_percent", &E::remaining_percent),
                                                 field("window_duration_mins", &E::window_duration_mins),
                                                 field("window_label", &E::window_label),
                                                 field("scope_id", &E::scope_id),
                                                 field("credits_balance", &E::credits_balance),
                                                 field("credits_unlimited", &E::credits_unlimited),
                                                 field("plan_type", &E::plan_type),
                                                 field("warning", &E::warning),
                                                 field("rate_limit_status", &E::rate_limit_status),
                                                 field("overage_status", &E::overage_status),
                                                 field("is_using_overage", &E::is_using_overage));
};
template <>
struct RecordTraits<frontend_wire::QuotaExhausted> {
  using E = frontend_wire::QuotaExhausted;
  static constexpr std::string_view name = "QuotaExhausted";
  // None of the seven keys is left out, so an unknown reset time leaves resets_at in place with a
  // null.
  static constexpr auto fields = std::make_tuple(field("reason", &E::reason),
                                                 field("source", &E::source),
                                                 field("provider_code", &E::provider_code),
                                                 field("message", &E::message),
                                                 field("resets_at", &E::resets_at),
                                                 field("rate_limit_type", &E::rate_limit_type),
                                                 field("during_turn", &E::during_turn));
};
template <>
struct RecordTraits<frontend_wire::CliSessionId> {
  using E = frontend_wire::CliSessionId;
  static constexpr std::string_view name = "CliSessionId";
  static constexpr auto fields = std::make_tuple(field("cli_session_id", &E::cli_session_id));
};
template <>
struct RecordTraits<frontend_wire::InterruptResult> {
  using E = frontend_wire::InterruptResult;
  static constexpr std::string_view name = "InterruptResult";
  // The error key is written for a success as well, so test success and not whether the key
  // exists.
  static constexpr auto fields = std::make_tuple(field("success", &E::success), field("error", &E::error));
};
template <>
struct RecordTraits<frontend_wire::ModelChanged> {
  using E = frontend_wire::ModelChanged;
  static constexpr std::string_view name = "ModelChanged";
  // The model is written on failure too, so a reader has to check success before it takes that
  // model as the current one.
  static constexpr auto fields =
      std::make_tuple(field("model", &E::model), field("success", &E::success), field("error", &E::error));
};
template <>
struct RecordTraits<frontend_wire::CapabilitiesDiscovered> {
  using E = frontend_wire::CapabilitiesDiscovered;
  static constexpr std::string_view name = "CapabilitiesDiscovered";
  static constexpr auto fields = std::make_tuple(field("models", &E::models),
                                                 field("commands", &E::commands),
                                                 field("agents", &E::agents),
                                                 field("account", &E::account),
                                                 field("output_styles", &E::output_styles),
                                                 field("acp", &E::acp).skip_if_none());
};
template <>
struct RecordTraits<frontend_wire::ProcessError> {
  using E = frontend_wire::ProcessError;
  static constexpr std::string_view name = "ProcessError";
  // The two codes are optional extras: without them the event has just the text under error, and a
  // reader must not expect nulls in their place.
  static constexpr auto fields = std::make_tuple(field("error", &E::error),
                                                 field("error_code", &E::error_code).skip_if_none(),
                                                 field("api_error_status", &E::api_error_status).skip_if_none());
};
template <>
struct RecordTraits<frontend_wire::TurnComplete> {
  using E = frontend_wire::TurnComplete;
  static constexpr std::string_view name = "TurnComplete";
  // Both rules occur in this record: terminal_reason and model_name are left out when empty, while
  // the other members keep their key. A missing model_name is thus normal, but a missing
  // stop_reason key is not.
  static constexpr auto fields = std::make_tuple(field("duration_ms", &E::duration_ms),
                                                 field_with<frontend_wire_codecs::UsageCodec>("usage", &E::usage),
                                                 field("cost_usd", &E::cost_usd),
                                                 field("duration_api_ms", &E::duration_api_ms),
                                                 field("num_turns", &E::num_turns),
                                                 field("stop_reason", &E::stop_reason),
                                                 field("terminal_reason", &E::terminal_reason).skip_if_none(),
                                                 field("model_name", &E::model_name).skip_if_none(),
                                                 field("context_window", &E::context_window),
                                                 field("max_output_tokens", &E::max_output_tokens));
};
template <>
struct RecordTraits<frontend_wire::CliDeniedNoPrompt> {
  using E = frontend_wire::CliDeniedNoPrompt;
  static constexpr std::string_view name = "CliDeniedNoPrompt";
  // Same shape as ProtectedPathDeny, codec included, so a change to DenialsCodec alters both; only
  // the type tag tells a reader which of the two it has.
  static constexpr auto fields =
      std::make_tuple(field_with<frontend_wire_codecs::DenialsCodec>("denials", &E::denials));
};
template <>
struct RecordTraits<frontend_wire::ProtectedPathDeny> {
  using E = frontend_wire::ProtectedPathDeny;
  static constexpr std::string_view name = "ProtectedPathDeny";
  static constexpr auto fields =
      std::make_tuple(field_with<frontend_wire_codecs::DenialsCodec>("denials", &E::denials));
};
template <>
struct RecordTraits<frontend_wire::ProcessExited> {
  using E = frontend_wire::ProcessExited;
  static constexpr std::string_view name = "ProcessExited";
  static constexpr auto fields = std::make_tuple(field("exit_code", &E::exit_code),
                                                 field("stderr_tail", &E::stderr_tail),
                                                 field("elapsed_ms", &E::elapsed_ms));
};
template <>
struct RecordTraits<frontend_wire::ReviewModeEntered> {
  using E = frontend_wire::ReviewModeEntered;
  static constexpr std::string_view name = "ReviewModeEntered";
  static constexpr auto fields = std::make_tuple(field("item_id", &E::item_id), field("review", &E::review));
};
template <>
struct RecordTraits<frontend_wire::ReviewModeExited> {
  using E = frontend_wire::ReviewModeExited;
  static constexpr std::string_view name = "ReviewModeExited";
  // The text is under final_review here and under review in ReviewModeEntered, while item_id is
  // the same key in both, which lets a reader pair them.
  static constexpr auto fields =
      std::make_tuple(field("item_id", &E::item_id), field("final_review", &E::final_review));
};
template <>
struct RecordTraits<frontend_wire::CodexPlanModeChanged> {
  using E = frontend_wire::CodexPlanModeChanged;
  static constexpr std::string_view name = "CodexPlanModeChanged";
  static constexpr auto fields = std::make_tuple(field("enabled", &E::enabled));
};
template <>
struct RecordTraits<frontend_wire::HookPromptFragment> {
  using E = frontend_wire::HookPromptFragment;
  static constexpr std::string_view name = "HookPromptFragment";
  // Not an event kind: it has no entry in kEventTypes and writes no session_id. It describes one
  // element of the fragments list in HookPrompt.
  static constexpr auto fields = std::make_tuple(field("hook_run_id", &E::hook_run_id), field("text", &E::text));
};
template <>
struct RecordTraits<frontend_wire::HookPrompt> {
  using E = frontend_wire::HookPrompt;
  static constexpr std::string_view name = "HookPrompt";
  // The elements of fragments rely on the record above, so that specialization must be seen before
  // this one is put to use.
  static constexpr auto fields = std::make_tuple(field("item_id", &E::item_id), field("fragments", &E::fragments));
};
template <>
struct RecordTraits<frontend_wire::HookStatus> {
  using E = frontend_wire::HookStatus;
  static constexpr std::string_view name = "HookStatus";
  static constexpr auto fields = std::make_tuple(field("run_id", &E::run_id),
                                                 field("event_name", &E::event_name),
                                                 field("kind", &E::kind),
                                                 field("status", &E::status),
                                                 field("duration_ms", &E::duration_ms));
};
template <>
struct RecordTraits<frontend_wire::McpStartupStatus> {
  using E = frontend_wire::McpStartupStatus;
  static constexpr std::string_view name = "McpStartupStatus";
  // status and error apply to the one name in the event, so a reader keeps them per name and not
  // per session.
  static constexpr auto fields =
      std::make_tuple(field("name", &E::name), field("status", &E::status), field("error", &E::error));
};
template <>
struct RecordTraits<frontend_wire::EffortChanged> {
  using E = frontend_wire::EffortChanged;
  static constexpr std::string_view name = "EffortChanged";
  // Built like ModelChanged, with effort in place of the model; success must be checked here too.
  static constexpr auto fields =
      std::make_tuple(field("effort", &E::effort), field("success", &E::success), field("error", &E::error));
};
template <>
struct RecordTraits<frontend_wire::CodexServiceTierChanged> {
  using E = frontend_wire::CodexServiceTierChanged;
  static constexpr std::string_view name = "CodexServiceTierChanged";
  static constexpr auto fields = std::make_tuple(field("service_tier", &E::service_tier));
};
template <>
struct RecordTraits<frontend_wire::SessionNotice> {
  using E = frontend_wire::SessionNotice;
  static constexpr std::string_view name = "SessionNotice";
  static constexpr auto fields = std::make_tuple(field("message", &E::message));
};
template <>
struct RecordTraits<frontend_wire::DynamicToolCallDenied> {
  using E = frontend_wire::DynamicToolCallDenied;
  static constexpr std::string_view name = "DynamicToolCallDenied";
  // The C++ member is tool_namespace because namespace is a keyword; the written key is plain
  // namespace.
  static constexpr auto fields = std::make_tuple(field("tool", &E::tool), field("namespace", &E::tool_namespace));
};
template <>
struct RecordTraits<frontend_wire::AuthTokenRefreshRequested> {
  using E = frontend_wire::AuthTokenRefreshRequested;
  static constexpr std::string_view name = "AuthTokenRefreshRequested";
  static constexpr auto fields =
      std::make_tuple(field("previous_account_id", &E::previous_account_id), field("reason", &E::reason));
};

}  // namespace qz::json

namespace qz::agents {

// Indexes the table by the variant's position: 0 gives session_init and 15 gives usage_update. The
// event must hold a value, since a valueless variant reports an index far outside the table.
std::string_view frontend_event_type(const FrontendEvent& event) {
  return frontend_event_detail::kEventTypes[event.index()];
}

// Relies on a session_id member in each kind, with the same type throughout as std::visit
// requires; a new kind that breaks this does not compile.
std::string_view frontend_event_session_id(const FrontendEvent& event) {
  return std::visit([](const auto& e) { return e.session_id; }, event);
}

// Does not clear the output itself; a caller that reuses a string, as EventEmitter does, empties
// it first.
void write_frontend_event(std::string& out, const FrontendEvent& event, std::string_view agent_id) {
  json::Writer writer(out);
  std::visit(
      [&](const auto& e) {
        writer.begin_object();
        writer.key("type");
        writer.string(frontend_event_detail::kEventTypes[event.index()]);
        // Without an agent the key is left out, not written as an empty string. The same test
        // picks the member order of a rate-limit warning below, so key and order go together.
        if (!agent_id.empty()) {
          writer.key("agent_id");
          writer.string(agent_id);
        }
        writer.key("session_id");
        writer.string(e.session_id);
        using Kind = std::remove_cvref_t<decltype(e)>;
        // Decided at compile time, since for other kinds the conversion below would not compile.
        if constexpr (std::is_same_v<Kind, frontend_event::RateLimitWarning>) {
          if (!agent_id.empty()) {
            // Copies the warning into the derived type for the sake of its record. This branch has
            // to close the object and leave, or the members would be written a second time.
            json::RecordCodec<frontend_event_detail::AgentNeutralRateLimitWarning>::write_members(
                writer, frontend_event_detail::AgentNeutralRateLimitWarning{e});
            writer.end_object();
            return;
          }
        }
        // Adds the members to the object already opened above, which is why that object is closed
        // here and not by the record.
        json::RecordCodec<Kind>::write_members(writer, e);
        writer.end_object();
      },
      event);
}

std::string frontend_event_json(const FrontendEvent& event) {
  std::string out;
  write_frontend_event(out, event);
  return out;
}

void write_usage_info(std::string& out, const UsageInfo& usage) {
  json::Writer writer(out);
  // Writes the bare usage object with no envelope, by the same routine as the events use, so both
  // forms show the same members.
  frontend_event_detail::write_usage(writer, usage);
}

}  // namespace qz::agents
