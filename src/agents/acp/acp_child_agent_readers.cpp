/*
 * Turns loosely shaped ACP JSON into child-agent values without failing on missing or mistyped
 * keys. The small helpers at the top give nullptr or nullopt for what is not there, so the readers
 * can chain lookups down a path. A launch is read into an AcpChildAgent first; a later spawn
 * notification is matched against the unlinked records, and further notifications find their call
 * through the links. The maps are only read here, so storing a match is left to the caller.
 */
#include "agents/acp/acp_child_agent_readers.hpp"

#include <fmt/format.h>

#include <limits>

#include "agents/approval/tool_names.hpp"
#include "core/json/writer.hpp"

namespace qz::agents::acp {

namespace acp_child_agent_readers_detail {

// The result points into value, so it must not outlive the document it was read from.
const json::Value* member(const json::Value& value, std::string_view key) {
  return value.is_object() ? value.find(key) : nullptr;
}

std::optional<std::string> string_member(const json::Value& value, std::string_view key) {
  const json::Value* found = member(value, key);
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return *found->as_string();
}

std::optional<std::string> non_empty_string(const json::Value* value) {
  if (value == nullptr || !value->is_string() || value->as_string()->empty()) return std::nullopt;
  return *value->as_string();
}

// The first of the two keys that is present, or nullptr.
const json::Value* first_present(const json::Value& value, std::string_view first, std::string_view second) {
  if (const json::Value* found = member(value, first)) return found;
  // An empty second key means that the caller knows no other spelling. The choice is by presence
  // alone: a first key with an unusable value still hides the second.
  return second.empty() ? nullptr : member(value, second);
}

bool is_json_true(const json::Value* value) { return value != nullptr && value->is_bool() && *value->as_bool(); }

}  // namespace acp_child_agent_readers_detail

std::optional<AcpChildAgent> read_child_agent_start(const json::Value& params, const json::Value& update) {
  using namespace acp_child_agent_readers_detail;
  const json::Value* raw = member(update, "rawInput");
  // The explicit object check is for clarity of the rule only in part: member would also find
  // nothing in a string or array, and the call would count as an ordinary tool call either way.
  if (raw == nullptr || !raw->is_object()) return std::nullopt;
  auto subagent_type = non_empty_string(member(*raw, "subagent_type"));
  if (!subagent_type) return std::nullopt;

  AcpChildAgent child;
  child.subagent_type = std::move(*subagent_type);
  auto label = string_member(*raw, "description");
  if (!label) label = string_member(update, "title");
  if (!label) label = string_member(*raw, "prompt");
  child.label = label.value_or("ACP child agent");
  child.model = string_member(*raw, "model");
  if (!child.model) child.model = string_member(update, "model");
  const json::Value* background = member(*raw, "background");
  // Presence picks the key before the type is looked at. With background "true" (a string) and
  // run_in_background true, the result is false.
  child.background = is_json_true(background != nullptr ? background : member(*raw, "run_in_background"));
  if (const json::Value* meta = member(params, "_meta")) {
    const json::Value* prompt_id = member(*meta, "promptId");
    // The second spelling is tried only when promptId is missing. An empty promptId beside a
    // prompt_id of "p1" therefore leaves the child without a prompt id.
    child.prompt_id = non_empty_string(prompt_id != nullptr ? prompt_id : member(*meta, "prompt_id"));
  }
  child.started_at = std::chrono::steady_clock::now();
  return child;
}

std::optional<std::string> child_agent_model(const json::Value& update) {
  using namespace acp_child_agent_readers_detail;
  const json::Value* raw = member(update, "rawOutput");
  const json::Value* metadata = raw != nullptr ? member(*raw, "metadata") : nullptr;
  const json::Value* model = metadata != nullptr ? member(*metadata, "model") : nullptr;
  if (model == nullptr) return std::nullopt;
  // A model given as an empty string falls through to the modelID lookup, which finds nothing in a
  // string, so the result is absent.
  if (auto text = non_empty_string(model)) return text;
  auto model_id = non_empty_string(member(*model, "modelID"));
  if (!model_id) return std::nullopt;
  // A providerID of "a" with a modelID of "b" gives "a/b".
  if (auto provider = non_empty_string(member(*model, "providerID"))) return *provider + "/" + *model_id;
  return model_id;
}

std::vector<std::string> child_correlation_keys(const std::optional<std::string>& subagent_id,
                                                const std::optional<std::string>& child_session_id) {
  std::vector<std::string> keys;
  if (subagent_id && !subagent_id->empty()) keys.push_back(*subagent_id);
  // The ids are compared as optionals, so an absent subagent_id never equals a present
  // child_session_id and the latter is kept.
  if (child_session_id && !child_session_id->empty() && child_session_id != subagent_id) {
    keys.push_back(*child_session_id);
  }
  return keys;
}

std::optional<std::string> match_spawned_child(const std::map<std::string, AcpChildAgent>& records,
                                               const std::optional<std::string>& parent_prompt_id,
                                               const std::optional<std::string>& description,
                                               const std::optional<std::string>& subagent_type) {
  // Only unlinked children compete, so a child that already has a Grok identifier cannot be
  // claimed a second time. The pointers refer into records, which must stay unchanged during the
  // call.
  std::vector<std::pair<const std::string*, const AcpChildAgent*>> pending;
  for (const auto& [tool_call_id, child] : records) {
    if (!child.linked()) pending.emplace_back(&tool_call_id, &child);
  }
  // A single candidate is accepted without scoring, even when its prompt, label and type all
  // differ from the given values.
  if (pending.size() == 1) return *pending.front().first;
  const std::string* best = nullptr;
  int best_score = 0;
  std::uint64_t best_seq = 0;
  for (const auto& [tool_call_id, child] : pending) {
    int score = 0;
    // Each weight exceeds the sum of the smaller ones: a prompt match alone (8) beats label and
    // type together (4 + 2 = 6). Testing parent_prompt_id first keeps two absent ids from counting
    // as a match.
    if (parent_prompt_id && child->prompt_id == parent_prompt_id) score += 8;
    if (description && child->label == *description) score += 4;
    if (subagent_type && child->subagent_type == *subagent_type) score += 2;
    if (score == 0) continue;
    // The records are visited in tool call id order, not launch order, so ties need spawn_seq. Of
    // two children that both score 6, with numbers 3 and 1, the one numbered 1 wins.
    if (best == nullptr || score > best_score || (score == best_score && child->spawn_seq < best_seq)) {
      best = tool_call_id;
      best_score = score;
      best_seq = child->spawn_seq;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::optional<std::string> find_correlated_child(const std::map<std::string, std::string>& links,
                                                 const json::Value& update) {
  if (links.empty()) return std::nullopt;
  for (const auto& key : {grok_text(update, "subagent_id", "subagentId"),
                          grok_text(update, "child_session_id", "childSessionId")}) {
    if (!key) continue;
    // A sub-agent id that has no link does not end the search: the child session id is still
    // tried.
    if (auto found = links.find(*key); found != links.end()) return found->second;
  }
  return std::nullopt;
}

std::optional<std::string> last_tool_used(const json::Value& update) {
  using namespace acp_child_agent_readers_detail;
  const json::Value* tools = first_present(update, "tools_used", "toolsUsed");
  if (tools == nullptr || !tools->is_array()) return std::nullopt;
  const auto& list = *tools->as_array();
  // Reading from the end gives the latest usable entry. An element without a string name, or whose
  // name normalizes to nothing, is passed over for the one before it.
  for (auto element = list.rbegin(); element != list.rend(); ++element) {
    const json::Value* raw = &*element;
    if (element->is_object()) {
      raw = member(*element, "name");
      if (raw == nullptr) raw = member(*element, "tool_name");
      if (raw == nullptr) raw = member(*element, "toolName");
    }
    if (raw == nullptr || !raw->is_string()) continue;
    std::string name = approval_server::normalize_grok_tool_name(*raw->as_string());
    if (!name.empty()) return name;
  }
  return std::nullopt;
}

std::string child_finished_output(const json::Value& update, std::string_view status) {
  using namespace acp_child_agent_readers_detail;
  const json::Value* output = member(update, "output");
  // A JSON null counts as no output, while an empty string is returned as it is. Other values are
  // serialized, so false becomes the text "false".
  if (output == nullptr || output->is_null()) return fmt::format("Grok sub-agent finished with status {}.", status);
  if (output->is_string()) return *output->as_string();
  return json::to_string(*output);
}

std::optional<std::string> grok_text(const json::Value& update, std::string_view snake, std::string_view camel) {
  using namespace acp_child_agent_readers_detail;
  return non_empty_string(first_present(update, snake, camel));
}

std::optional<std::uint32_t> grok_count(const json::Value& update, std::string_view snake, std::string_view camel) {
  using namespace acp_child_agent_readers_detail;
  const json::Value* count = first_present(update, snake, camel);
  if (count == nullptr || count->kind() != json::Value::Kind::kUnsigned) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // The clamp comes before the cast, which would otherwise wrap: 4294967296 becomes 4294967295
  // instead of 0.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(*count->as_u64(), kMax));
}

}  // namespace qz::agents::acp
