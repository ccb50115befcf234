/*
 * Turns the live state of a session's checkout into a JSON record and reads a checkout version
 * back out of such a record. The capture is a callable that collects the state within its budget
 * each time it is run. Writer and reader share nothing but the key names, so a key renamed on one
 * side must be renamed on the other.
 */
#include "session_flows/prompt/live_state_capture.hpp"

#include <utility>

#include "project_context/engine/session_touch_points.hpp"

namespace qz::session_flows {
namespace {

// A missing text is written as null, so the key stays in the record; text_member reads that null
// back as no value.
json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

std::optional<std::string> text_member(const json::Object& object, std::string_view key) {
  const json::Value* value = object.find(key);
  if (value == nullptr || value->as_string() == nullptr) return std::nullopt;
  return *value->as_string();
}

// A missing or non-boolean member counts as false, so a record without "incomplete" is taken as
// complete.
bool bool_member(const json::Object& object, std::string_view key) {
  const json::Value* value = object.find(key);
  return value != nullptr && value->as_bool().value_or(false);
}

}  // namespace

namespace live_state_capture_detail {

// The input is taken by value so that the coroutine frame owns it across suspension.
boost::asio::awaitable<std::optional<json::Value>> capture_live_state(project_context::SessionLiveStateInput input,
                                                                      std::chrono::steady_clock::duration budget) {
  auto live = co_await project_context::collect_session_live_state(std::move(input), budget);
  if (!live) co_return std::nullopt;
  co_return live_state_capture_record(*live);
}

}  // namespace live_state_capture_detail

using live_state_capture_detail::capture_live_state;

json::Value live_state_capture_record(const project_context::SessionLiveState& live) {
  const auto& state = live.state;
  return json::Object{{"projectKey", live.identity.project_key},
                      {"workspaceKey", live.identity.workspace_key},
                      {"relativeDirectory", live.identity.relative_directory},
                      {"directoryFingerprint", live.identity.directory_fingerprint},
                      {"isGit", state.is_git},
                      {"branch", optional_text(state.branch)},
                      {"head", optional_text(state.head)},
                      {"detached", state.detached},
                      {"liveStateGeneration", state.live_state_generation},
                      {"incomplete", state.partial}};
}

std::optional<agents::CommandResultVersion> captured_command_version(const json::Value& record) {
  const json::Object* object = record.as_object();
  if (object == nullptr || bool_member(*object, "incomplete")) return std::nullopt;
  const json::Value* generation = object->find("liveStateGeneration");
  // An unreadable generation gives no version at all, since a made-up 0 could pass for a real one.
  if (generation == nullptr || !generation->as_i64()) return std::nullopt;
  const bool is_git = bool_member(*object, "isGit");
  const std::optional<std::string> head = text_member(*object, "head");
  // A record with isGit true but a null head gives is_git false and an empty head_commit, so a Git
  // version from here has a head text. The record carries no workspace generation, hence the 0.
  return agents::CommandResultVersion{.is_git = is_git && head.has_value(),
                                      .branch = text_member(*object, "branch"),
                                      .detached = bool_member(*object, "detached"),
                                      .head_commit = head.value_or(""),
                                      .dirty_generation = *generation->as_i64(),
                                      .workspace_generation = 0};
}

LiveStateCapture live_state_capture(std::shared_ptr<project_context::PromptContextEngine> engine,
                                    project_context::SessionLiveStateInput input,
                                    std::chrono::steady_clock::duration budget) {
  // The lambda holds its own share of the engine and its own copy of the key, as the input that
  // owns the key is moved below. The count is looked up when asked for, and an unknown workspace
  // gives none instead of 0.
  input.current_change_count = [engine, workspace_key = input.request.workspace_key]() -> std::optional<std::uint64_t> {
    const auto entry = project_context::lookup_context_session_entry(*engine, workspace_key);
    if (!entry) return std::nullopt;
    return entry->first;
  };
  // Each run passes a copy of the input, so the capture can be run again and a started one does
  // not depend on this callable's copy.
  return [input = std::move(input), budget] { return capture_live_state(input, budget); };
}

}  // namespace qz::session_flows
