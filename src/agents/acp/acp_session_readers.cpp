/*
 * Walks an ACP agent's JSON answers and turns them into model lists, mode lists and single
 * settings. Two look-ups carry much of the work: acp_pointer steps down a path of object members,
 * and find_model_entry picks one entry of the model list, on which the effort and context-window
 * readers build. The pointers they return refer into the JSON passed in, so that value must
 * outlive them; the readers that return text or JSON give back copies. Type checks stand before
 * the dereferences they guard, so the order inside the conditions matters.
 */
#include "agents/acp/acp_session_readers.hpp"

#include "core/white_space.hpp"

namespace qz::agents::acp {

namespace acp_session_readers_detail {

// Folds absent, mistyped and blank into one null, so callers need a single test. is_blank reads
// the string only after is_string() held. The text itself stays untrimmed; callers trim it where
// they need to.
const json::Value* non_blank_string(const json::Value* value) {
  if (value == nullptr || !value->is_string() || is_blank(*value->as_string())) return nullptr;
  return value;
}

// Lower-cases a copy by hand, A to Z only, so the locale plays no part. The match is on any
// substring: "Planning" counts, and so does "explanation".
bool contains_plan(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.find("plan") != std::string::npos;
}

bool member_is(const json::Value& entry, std::string_view key, std::string_view text) {
  const json::Value* member = entry.find(key);
  return member != nullptr && member->is_string() && *member->as_string() == text;
}

}  // namespace acp_session_readers_detail

using namespace acp_session_readers_detail;

// Each round drops the leading slash, takes the text up to the next slash as a key and keeps the
// rest, slash included: "/_meta/modelState" looks up "_meta", then "modelState". An empty pointer
// gives the value itself. The first character is removed without a look, so a pointer must begin
// with a slash, and the escapes ~0 and ~1 are not decoded.
const json::Value* acp_pointer(const json::Value& value, std::string_view pointer) {
  const json::Value* at = &value;
  while (!pointer.empty() && at != nullptr) {
    pointer.remove_prefix(1);
    const auto end = pointer.find('/');
    at = at->find(pointer.substr(0, end));
    pointer = end == std::string_view::npos ? std::string_view() : pointer.substr(end);
  }
  return at;
}

// An id that matches nothing still yields an entry: with entries "a" and "b" and a wanted id "c",
// the result is "a". A caller that needs an exact match must compare `modelId` itself.
const json::Value* find_model_entry(const json::Value& initialize_result, const std::optional<std::string>& model_id) {
  const json::Value* models = acp_pointer(initialize_result, "/_meta/modelState/availableModels");
  if (models == nullptr || !models->is_array()) return nullptr;
  const json::Array& entries = *models->as_array();
  if (entries.empty()) return nullptr;
  std::optional<std::string> wanted = model_id;
  if (!wanted) {
    const json::Value* current = acp_pointer(initialize_result, "/_meta/modelState/currentModelId");
    if (current == nullptr || !current->is_string()) return &entries.front();
    wanted = *current->as_string();
  }
  for (const json::Value& entry : entries) {
    if (member_is(entry, "modelId", *wanted)) return &entry;
  }
  return &entries.front();
}

std::optional<std::string> model_entry_reasoning_effort(const json::Value& initialize_result,
                                                        const std::optional<std::string>& model_id) {
  const json::Value* entry = find_model_entry(initialize_result, model_id);
  if (entry == nullptr) return std::nullopt;
  // This pointer starts at the chosen entry, not at the root of the initialize answer.
  const json::Value* effort = non_blank_string(acp_pointer(*entry, "/_meta/reasoningEffort"));
  if (effort == nullptr) return std::nullopt;
  return std::string(trim_white_space(*effort->as_string()));
}

std::optional<std::string> initialize_current_model(const json::Value& initialize_result) {
  const json::Value* current = non_blank_string(acp_pointer(initialize_result, "/_meta/modelState/currentModelId"));
  if (current == nullptr) return std::nullopt;
  return *current->as_string();
}

std::optional<std::string> current_model_from_config_options(const json::Value& session_result) {
  const json::Value* options = session_result.find("configOptions");
  if (options == nullptr || !options->is_array()) return std::nullopt;
  for (const json::Value& entry : *options->as_array()) {
    if (!member_is(entry, "id", "model")) continue;
    const json::Value* value = entry.find("currentValue");
    // The first entry with id "model" decides alone: a missing or mistyped value ends the search,
    // and later entries are not tried.
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return *value->as_string();
  }
  return std::nullopt;
}

std::optional<std::string> config_option_value_text(const json::Value& entry) {
  const json::Value* text = entry.find("value");
  if (text == nullptr) text = entry.find("id");
  // A non-null result implies that `text` is a non-blank string, so the dereference below holds. A
  // blank `value` gives none even beside a good `id`: {"value": "", "id": "high"} is skipped.
  if (non_blank_string(text) == nullptr) return std::nullopt;
  return std::string(trim_white_space(*text->as_string()));
}

std::optional<json::Value> normalize_model_entry(const std::optional<std::string>& current_model_id,
                                                 std::size_t position, const json::Value& entry) {
  const json::Value* model_id = non_blank_string(entry.find("modelId"));
  if (model_id == nullptr) return std::nullopt;
  const std::string value(trim_white_space(*model_id->as_string()));
  // Stands in for a missing `_meta`, so the look-ups below simply find nothing and need no null
  // test of their own.
  static const json::Value kNull;
  const json::Value* meta = entry.find("_meta");
  if (meta == nullptr) meta = &kNull;

  json::Array levels;
  std::optional<std::string> default_effort;
  if (const json::Value* efforts = meta->find("reasoningEfforts"); efforts != nullptr && efforts->is_array()) {
    for (const json::Value& effort : *efforts->as_array()) {
      auto text = config_option_value_text(effort);
      if (!text) continue;
      const json::Value* is_default = effort.find("default");
      // The first effort marked as default wins. The text is copied here because the next line
      // moves it into `levels`.
      if (!default_effort && is_default != nullptr && is_default->as_bool() == true) default_effort = *text;
      levels.emplace_back(std::move(*text));
    }
  }
  const json::Value* supports = meta->find("supportsReasoningEffort");
  // Takes both the agent's flag and at least one usable level. If either is missing, the three
  // effort members below are left out together, a default included.
  const bool supports_effort = supports != nullptr && supports->as_bool() == true && !levels.empty();

  const json::Value* name = non_blank_string(entry.find("name"));
  const json::Value* description = entry.find("description");
  json::Object normalized;
  normalized.insert_or_assign("value", value);
  normalized.insert_or_assign("displayName", name != nullptr ? *name->as_string() : value);
  normalized.insert_or_assign("description", description != nullptr && description->is_string()
                                                 ? *description->as_string()
                                                 : std::string());
  // With a known current id only equality counts, so a list without that id has no default entry.
  // Without one, the entry at position 0 is the default.
  normalized.insert_or_assign("isDefault", current_model_id ? value == *current_model_id : position == 0);
  if (supports_effort) {
    normalized.insert_or_assign("supportsEffort", true);
    normalized.insert_or_assign("supportedEffortLevels", std::move(levels));
    if (default_effort) normalized.insert_or_assign("defaultEffort", *default_effort);
  }
  return json::Value(std::move(normalized));
}

json::Value read_agent_models(const json::Value& initialize_result) {
  const auto current = initialize_current_model(initialize_result);
  json::Array listed;
  const json::Value* models = acp_pointer(initialize_result, "/_meta/modelState/availableModels");
  if (models == nullptr || !models->is_array()) return listed;
  for (const json::Value& entry : *models->as_array()) {
    // The position is the number of entries kept so far, not the index in the agent's array. If
    // the first entry has no usable `modelId`, the second gets position 0 and becomes the default
    // when no current model is known.
    if (auto normalized = normalize_model_entry(current, listed.size(), entry)) listed.push_back(std::move(*normalized));
  }
  return listed;
}

std::optional<json::Value> config_option_to_mode(const json::Value& choice) {
  const json::Value* value = choice.find("value");
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const json::Value* name = choice.find("name");
  return json::Value(json::Object{{"id", *value->as_string()},
                                  {"name", name != nullptr && name->is_string() ? *name->as_string()
                                                                                : *value->as_string()}});
}

AcpSessionModes read_session_modes(const json::Value& session_result) {
  // A non-null `modes` wins whatever its type or content: it is copied unchecked and the
  // configuration options are not consulted.
  if (const json::Value* modes = session_result.find("modes"); modes != nullptr && !modes->is_null()) {
    return {*modes, false};
  }
  const json::Value* options = session_result.find("configOptions");
  if (options == nullptr || !options->is_array()) return {};
  for (const json::Value& entry : *options->as_array()) {
    if (!member_is(entry, "id", "mode") && !member_is(entry, "category", "mode")) continue;
    json::Array available;
    if (const json::Value* choices = entry.find("options"); choices != nullptr && choices->is_array()) {
      for (const json::Value& choice : *choices->as_array()) {
        if (auto mode = config_option_to_mode(choice)) available.push_back(std::move(*mode));
      }
    }
    // The first matching entry settles the result. One without usable choices gives no modes at
    // all, even if a later entry would match.
    if (available.empty()) return {};
    const json::Value* current = entry.find("currentValue");
    // The current value is copied whatever its type, and a missing one becomes null;
    // read_current_mode_id reads both null and a mistyped value as none.
    json::Object built{{"currentModeId", current != nullptr ? *current : json::Value()},
                       {"availableModes", std::move(available)}};
    return {json::Value(std::move(built)), true};
  }
  return {};
}

std::optional<std::string> find_plan_mode_id(const std::optional<json::Value>& modes) {
  if (!modes) return std::nullopt;
  const json::Value* list = modes->find("available_modes");
  if (list == nullptr) list = modes->find("availableModes");
  if (list == nullptr || !list->is_array()) return std::nullopt;
  // List order comes before the kind of match: {id "x", name "Plan"} followed by {id "plan"} gives
  // "x". A mode without a string id is passed over even if its name would match.
  for (const json::Value& mode : *list->as_array()) {
    const json::Value* id = mode.find("id");
    if (id == nullptr || !id->is_string()) continue;
    if (contains_plan(*id->as_string())) return *id->as_string();
    const json::Value* name = mode.find("name");
    if (name != nullptr && name->is_string() && contains_plan(*name->as_string())) return *id->as_string();
  }
  return std::nullopt;
}

std::optional<std::string> read_current_mode_id(const std::optional<json::Value>& modes) {
  if (!modes) return std::nullopt;
  const json::Value* current = modes->find("currentModeId");
  if (current == nullptr) current = modes->find("current_mode_id");
  if (current == nullptr || !current->is_string()) return std::nullopt;
  return *current->as_string();
}

std::optional<std::uint64_t> read_context_window(const json::Value& initialize_result) {
  const json::Value* entry = find_model_entry(initialize_result, std::nullopt);
  if (entry == nullptr) return std::nullopt;
  const json::Value* tokens = acp_pointer(*entry, "/_meta/totalContextTokens");
  if (tokens == nullptr || !tokens->is_u64()) return std::nullopt;
  return tokens->as_u64();
}

}  // namespace qz::agents::acp
