// Child agents of a Codex session: announced when new or changed, their end
// reported once per run, in the child-agent table of the thread state.

#include "agents/codex/codex_thread_state.hpp"
#include "agents/codex/translation/codex_event_builders.hpp"
#include "agents/codex/translation/codex_translation_internal.hpp"

namespace qz::agents::codex::translation_detail {

namespace fe = agents::frontend_event;


// Maps one activity item to events and keeps the child table in step. An item without a thread id
// or kind, or with an unknown kind, changes nothing and gives no events.
CodexEvents map_codex_subagent_activity(const CodexTranslationContext& context, const json::Value& item) {
  const std::string* thread_id = text_member(item, "agentThreadId");
  if (thread_id == nullptr) return {};
  std::string agent_path = text_or(item, "agentPath", "agent");
  const std::string* kind = text_member(item, "kind");
  if (kind == nullptr) return {};
  CodexEvents events;
  if (*kind == "started" || *kind == "interacted") {
    // The entry is read before the update below, because the decision needs the former label and
    // status. A start is announced for an unknown child, for one whose last run has a status, and
    // for one whose label differs; a repeated "started" with the same label stays silent.
    const std::optional<ChildAgentEntry> entry = context.thread_state.child_agent(*thread_id);
    const bool announce = !entry || entry->status || entry->label != agent_path;
    context.thread_state.update_codex_thread_state(*thread_id, agent_path);
    if (announce) events.push_back(subagent_started_event(context.session_id, *thread_id, std::move(agent_path)));
    if (*kind == "interacted") {
      events.emplace_back(fe::SubagentProgress{context.session_id, *thread_id, std::nullopt, std::nullopt,
                                               "Interacting with parent agent"});
    }
    return events;
  }
  if (*kind != "interrupted") return {};
  // A child first heard of through its interruption is entered in the table before its status is
  // set.
  if (!context.thread_state.child_agent(*thread_id)) {
    context.thread_state.update_codex_thread_state(*thread_id, std::move(agent_path));
  }
  // The table tells whether this call set the status, so a repeated interruption adds no second
  // completion event.
  if (context.thread_state.set_child_agent_status_once(*thread_id, "interrupted")) {
    events.emplace_back(fe::SubagentComplete{context.session_id, *thread_id, std::nullopt, std::nullopt,
                                             std::nullopt, "interrupted"});
  }
  return events;
}

// Adds the start event of a spawned child to the caller's events; any other tool leaves them as
// they are.
void register_spawned_child_agent(const CodexTranslationContext& context, const json::Value& item,
                                  CodexEvents& events) {
  const std::string* tool = text_member(item, "tool");
  if (tool == nullptr || *tool != "spawnAgent") return;
  const json::Value* receivers = item.find("receiverThreadIds");
  if (receivers == nullptr || !receivers->is_array()) return;
  const std::string* child = nullptr;
  // Only the first text among the receivers is used: [3, "t2", "t3"] registers "t2" alone.
  for (const json::Value& receiver : *receivers->as_array()) {
    if ((child = receiver.as_string()) != nullptr) break;
  }
  if (child == nullptr) return;
  // "agent" is also the label that map_codex_subagent_activity falls back to when an item has no
  // path.
  context.thread_state.update_codex_thread_state(*child, "agent");
  events.emplace_back(fe::SubagentStarted{context.session_id, *child, text_or(item, "prompt", "Codex child agent"),
                                          "agent", optional_text(item, "model")});
}

}  // namespace qz::agents::codex::translation_detail
