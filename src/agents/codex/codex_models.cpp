/*
 * Asks the app-server for its models page by page, maps the gathered entries to the fields the
 * interface uses and emits them as one CapabilitiesDiscovered event. Paging finishes before any
 * mapping starts, so a page that times out or fails means no event at all rather than a partial
 * list. The id of the default model is picked from the raw entries along the way and returned to
 * the caller.
 */
#include <fmt/format.h>

#include <set>

#include "agents/codex/codex_events.hpp"
#include "agents/codex/codex_session.hpp"
#include "agents/codex/codex_turn.hpp"
#include "core/log/log.hpp"

namespace qz::agents::codex {

namespace codex_models_detail {

// Bounds the paging when a server keeps sending fresh cursors; the entries gathered up to the cap
// are still listed.
constexpr int kMaxModelPages = 100;

// The fallback serves a missing member or one that is not a string. An empty string counts as
// present and is returned as it is.
json::Value string_or(const json::Value& entry, std::string_view key, json::Value fallback) {
  const json::Value* member = entry.find(key);
  return member != nullptr && member->is_string() ? *member : std::move(fallback);
}

// "model" when present (even when it is not a usable string), else "id".
const json::Value* model_id_member(const json::Value& entry) {
  if (const json::Value* model = entry.find("model")) return model;
  return entry.find("id");
}

}  // namespace codex_models_detail

std::optional<json::Value> map_codex_model_entry(const json::Value& entry) {
  using codex_models_detail::string_or;
  // An entry without the member, or with false in it, stays listed.
  if (const json::Value* hidden = entry.find("hidden"); hidden != nullptr && hidden->as_bool() == true) {
    return std::nullopt;
  }
  const json::Value* id = codex_models_detail::model_id_member(entry);
  // A "model" of the wrong type does not fall back to "id": {"model": 5, "id": "a"} gives the
  // value "", while {"id": "a"} gives "a".
  json::Value value = id != nullptr && id->is_string() ? *id : json::Value("");
  json::Array efforts;
  if (const json::Value* supported = entry.find("supportedReasoningEfforts"); supported != nullptr && supported->is_array()) {
    for (const auto& level : *supported->as_array()) {
      const json::Value* effort = level.find("reasoningEffort");
      if (effort != nullptr && effort->is_string()) efforts.push_back(*effort);
    }
  }
  const json::Value* tiers = entry.find("serviceTiers");
  const json::Value* is_default = entry.find("isDefault");
  json::Object mapped;
  // The value is copied here as the fallback name and moved from further down, so this line has to
  // come before that move.
  mapped.insert_or_assign("displayName", string_or(entry, "displayName", value));
  mapped.insert_or_assign("description", string_or(entry, "description", json::Value("")));
  mapped.insert_or_assign("isDefault", is_default != nullptr && is_default->as_bool() == true);
  // Read before the next line moves the levels out; in the other order the flag would be taken
  // from a moved-from array.
  mapped.insert_or_assign("supportsEffort", !efforts.empty());
  mapped.insert_or_assign("supportedEffortLevels", std::move(efforts));
  mapped.insert_or_assign("defaultEffort", string_or(entry, "defaultReasoningEffort", json::Value()));
  mapped.insert_or_assign("serviceTiers", tiers != nullptr && tiers->is_array() ? *tiers : json::Value(json::Array{}));
  mapped.insert_or_assign("defaultServiceTier", string_or(entry, "defaultServiceTier", json::Value()));
  // Rebuilt so that "value" is inserted ahead of the other members, which follow in the order
  // mapped yields them.
  json::Object ordered;
  ordered.insert_or_assign("value", std::move(value));
  for (auto& [key, member] : mapped) ordered.insert_or_assign(key, std::move(member));
  return json::Value(std::move(ordered));
}

boost::asio::awaitable<std::optional<std::string>> list_codex_models(std::string session_id,
                                                                     std::shared_ptr<rpc::RpcClient> client,
                                                                     shell::ApplicationHandle app,
                                                                     std::chrono::milliseconds limit) {
  json::Array entries;
  std::set<std::string> seen_cursors;
  std::optional<std::string> cursor;
  for (int page = 0; page < codex_models_detail::kMaxModelPages; ++page) {
    json::Object params;
    if (cursor) params.insert_or_assign("cursor", *cursor);
    // The limit applies to each page, not to the whole listing. An empty reply is treated as a
    // timeout, while a reply holding an error is the request's own failure.
    auto reply = co_await request_within(client, "model/list", std::move(params), limit);
    if (!reply) {
      // The cast drops fractions of a second: a limit of 1500 ms is logged as 1s.
      QZ_LOG_WARN(kCodexSpawnTarget, "[codex {}] model/list timed out after {}s; selector will fall back to static manifest",
                  session_id, std::chrono::duration_cast<std::chrono::seconds>(limit).count());
      co_return std::nullopt;
    }
    if (!reply->has_value()) {
      QZ_LOG_WARN(kCodexSpawnTarget, "[codex {}] model/list failed ({}); selector will fall back to static manifest",
                  session_id, rpc::display_text(reply->error()));
      co_return std::nullopt;
    }
    const json::Value& result = **reply;
    if (const json::Value* data = result.find("data"); data != nullptr && data->is_array()) {
      for (const auto& entry : *data->as_array()) entries.push_back(entry);
    }
    // A missing, non-string or empty cursor marks the last page.
    const json::Value* next = result.find("nextCursor");
    if (next == nullptr || !next->is_string() || next->as_string()->empty()) break;
    // A cursor seen before would repeat pages. If the replies carry "a", "b" and "a" again, the
    // loop stops after the third page, whose entries are already kept.
    if (!seen_cursors.insert(*next->as_string()).second) break;
    cursor = *next->as_string();
  }
  std::optional<std::string> default_model;
  json::Array listed;
  for (const auto& entry : entries) {
    const json::Value* is_default = entry.find("isDefault");
    const json::Value* id = codex_models_detail::model_id_member(entry);
    // The first default entry with a non-empty id wins. This looks at the raw entry, so a hidden
    // model can be returned as the default although the mapping below leaves it out of the list.
    if (!default_model && is_default != nullptr && is_default->as_bool() == true && id != nullptr && id->is_string() &&
        !id->as_string()->empty()) {
      default_model = *id->as_string();
    }
    if (auto mapped = map_codex_model_entry(entry)) listed.push_back(std::move(*mapped));
  }
  // Also sent when the pages held no usable entries, with an empty list.
  emit_codex_session_event(app, agents::frontend_event::CapabilitiesDiscovered{
                                    session_id, json::Value(std::move(listed)), json::Value(), json::Value(),
                                    json::Value(), json::Value(), std::nullopt});
  co_return default_model;
}

}  // namespace qz::agents::codex
