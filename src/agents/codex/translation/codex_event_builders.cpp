/*
 * Turns parts of Codex notifications into frontend events or small values, and merges rate-limit
 * patches. The functions do not call one another, apart from the merge, which calls itself for
 * nested objects. Builders differ on missing input: some fill in defaults and still give an event,
 * others return nothing. Only merge_rate_limit_snapshot changes its argument in place.
 */
#include "agents/codex/translation/codex_event_builders.hpp"

#include "agents/codex/translation/codex_translation_internal.hpp"

namespace qz::agents::codex {

using namespace translation_detail;
namespace fe = agents::frontend_event;

agents::FrontendEvent hook_status_event(std::string_view session_id, const json::Value& params,
                                             std::string_view kind) {
  static const json::Value kNoRun;
  const json::Value* run = params.find("run");
  // A missing or non-object run is read as a null value, so the fields below take their defaults
  // and the event is still sent. Being static, that value can be bound by reference without a
  // copy.
  const json::Value& fields = run != nullptr && run->is_object() ? *run : kNoRun;
  return fe::HookStatus{session_id,          text_or(fields, "id", ""), text_or(fields, "eventName", ""),
                        std::string(kind), text_or(fields, "status", ""), count_member(fields, "durationMs")};
}

agents::FrontendEvent subagent_started_event(std::string_view session_id, std::string tool_use_id,
                                                  std::string agent_path) {
  std::string_view type = "agent";
  std::size_t end = agent_path.size();
  // Walks back from the end over empty pieces. In "root/worker:" the cut at 11 leaves nothing
  // behind it, so end becomes 11; the next cut at 4 gives "worker". A path such as "//" runs out
  // and keeps "agent".
  while (end > 0) {
    const std::size_t cut = agent_path.find_last_of("/:", end - 1);
    const std::size_t begin = cut == std::string::npos ? 0 : cut + 1;
    if (end > begin) {
      type = std::string_view(agent_path).substr(begin, end - begin);
      break;
    }
    if (cut == std::string::npos) break;
    end = cut;
  }
  // The type is a view into agent_path, so it must be copied before agent_path is moved into the
  // event.
  std::string subagent_type(type);
  return fe::SubagentStarted{session_id, std::move(tool_use_id), std::move(agent_path), std::move(subagent_type),
                             std::nullopt};
}

CodexEvents mcp_startup_status_events(std::string_view session_id, const json::Value& params) {
  const std::string* status = text_member(params, "status");
  if (status == nullptr || (*status != "failed" && *status != "cancelled")) return {};
  CodexEvents events;
  events.emplace_back(fe::McpStartupStatus{session_id, text_or(params, "name", "?"), *status,
                                           optional_text(params, "error")});
  return events;
}

CodexEvents plan_mode_changed_events(const CodexTranslationContext& context, const json::Value& params) {
  const json::Value* settings = params.find("threadSettings");
  const json::Value* collaboration = settings != nullptr ? settings->find("collaborationMode") : nullptr;
  const std::string* mode = collaboration != nullptr ? text_member(*collaboration, "mode") : nullptr;
  // No mode at any level means no event, which differs from a mode other than "plan": that one
  // reports false.
  if (mode == nullptr) return {};
  CodexEvents events;
  events.emplace_back(fe::CodexPlanModeChanged{context.session_id, *mode == "plan"});
  return events;
}

std::optional<std::string> codex_error_kind(const json::Value& error) {
  const json::Value* info = error.find("codexErrorInfo");
  if (info == nullptr) return std::nullopt;
  if (const std::string* text = info->as_string()) return *text;
  if (const json::Object* object = info->as_object()) {
    if (const std::string* type = text_member(*info, "type")) return *type;
    // With neither a text nor a "type", the first key names the kind: {"httpFailure": {...}} gives
    // "httpFailure".
    if (!object->empty()) return object->begin()->first;
  }
  return std::nullopt;
}

std::optional<fe::HookPromptFragment> hook_prompt_fragment(const json::Value& fragment) {
  const std::string* run_id = text_member(fragment, "hookRunId");
  const std::string* text = text_member(fragment, "text");
  if (run_id == nullptr || text == nullptr) return std::nullopt;
  return fe::HookPromptFragment{*run_id, *text};
}

// Objects merge key by key; when either side is no object, a non-null update replaces the target
// whole. Stored {"primary": {"used": 40, "limit": 100}} with the patch {"primary": {"used": 55}}
// becomes {"used": 55, "limit": 100} under "primary".
void merge_rate_limit_snapshot(json::Value& target, const json::Value& update,
                               std::optional<std::string_view> parent_key) {
  json::Object* target_object = target.as_object();
  const json::Object* update_object = update.as_object();
  if (target_object == nullptr || update_object == nullptr) {
    if (!update.is_null()) target = update;
    return;
  }
  for (const auto& [key, value] : *update_object) {
    if (value.is_null()) {
      const bool clears =
          !parent_key && (key == "primary" || key == "secondary" || key == "rateLimitReachedType");
      // A null for a key not yet stored is kept as null, so the key becomes known; for a stored
      // key outside the three clearing ones, the old value stays.
      if (clears || !target_object->contains(key)) target_object->insert_or_assign(key, json::Value());
      continue;
    }
    json::Value* existing = target_object->find(key);
    if (value.is_object() && existing != nullptr && existing->is_object()) {
      // Only the presence of the parent key matters: it marks the nested level, where a null
      // "primary" no longer clears anything.
      merge_rate_limit_snapshot(*existing, value, key);
      continue;
    }
    target_object->insert_or_assign(key, value);
  }
}

}  // namespace qz::agents::codex
