/*
 * Holds what the concurrent tasks of one conversation share, and reads the paths out of fileChange
 * items. A started fileChange item parks its parse outcome under its thread and item id, and the
 * approval side takes it out once, so the notification has to be observed before the approval
 * asks. Pending server requests stay under their key until they are removed, answered successfully
 * or drained together. The turn slot and the child agent table together decide whether the thread
 * is idle.
 */
#include "agents/codex/codex_thread_state.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/log/log.hpp"
#include "core/white_space.hpp"

namespace qz::agents::codex {

namespace codex_thread_state_detail {

constexpr std::string_view kThreadStateTarget = "quillarbor_lib::agents::codex::thread_state";

// A missing member and one of another type both give null, so callers need a single check.
const std::string* string_member(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  return member != nullptr ? member->as_string() : nullptr;
}

}  // namespace codex_thread_state_detail

// The first fault fails the whole item, so a caller gets either the complete path list or a
// reason, never a partial list. Example: an update of "b" with move_path "a", then an add of "b",
// gathers b, a, b and returns a, b.
FileChangePaths parse_file_change_paths(const json::Value& item) {
  const json::Value* changes_value = item.find("changes");
  const json::Array* changes = changes_value != nullptr ? changes_value->as_array() : nullptr;
  if (changes == nullptr) return fail(std::string("fileChange item has no changes array"));
  if (changes->empty()) return fail(std::string("fileChange item has an empty changes array"));
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < changes->size(); ++i) {
    const json::Value& change = (*changes)[i];
    if (!change.is_object()) return fail(fmt::format("fileChange changes[{}] is not an object", i));
    const json::Value* path = change.find("path");
    if (path == nullptr || !path->is_string()) return fail(fmt::format("fileChange changes[{}].path is not a string", i));
    if (is_blank(*path->as_string())) return fail(fmt::format("fileChange changes[{}].path is blank", i));
    const json::Value* kind = change.find("kind");
    if (kind == nullptr || !kind->is_object()) return fail(fmt::format("fileChange changes[{}].kind is not an object", i));
    const json::Value* type = kind->find("type");
    if (type == nullptr || !type->is_string()) {
      return fail(fmt::format("fileChange changes[{}].kind.type is not a string", i));
    }
    // Added before the kind is checked; an unknown kind further down fails the call and drops the
    // list with it.
    paths.push_back(*path->as_string());
    const std::string& kind_type = *type->as_string();
    if (kind_type == "add" || kind_type == "delete") continue;
    if (kind_type != "update") return fail(fmt::format("fileChange changes[{}] has unknown kind `{}`", i, kind_type));
    const json::Value* moved = kind->find("move_path");
    // An update without a move target edits the file in place, so its own path is enough.
    if (moved == nullptr || moved->is_null()) continue;
    if (!moved->is_string()) return fail(fmt::format("fileChange changes[{}].kind.move_path is not a string", i));
    if (is_blank(*moved->as_string())) return fail(fmt::format("fileChange changes[{}].kind.move_path is blank", i));
    paths.push_back(*moved->as_string());
  }
  // std::unique only drops neighbouring duplicates, so the sort has to come first.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

// A second request under the same key replaces the first one.
void CodexThreadState::insert_pending_server_request(std::string key, PendingServerRequest request) {
  pending_server_requests_.lock()->insert_or_assign(std::move(key), std::move(request));
}

std::optional<PendingServerRequest> CodexThreadState::remove_pending_server_request(std::string_view key) {
  auto table = pending_server_requests_.lock();
  auto found = table->find(key);
  if (found == table->end()) return std::nullopt;
  // Moved out first, because erase destroys the entry that `found` points to.
  auto request = std::move(found->second);
  table->erase(found);
  return request;
}

std::vector<std::pair<std::string, PendingServerRequest>> CodexThreadState::take_pending_server_requests() {
  std::map<std::string, PendingServerRequest, std::less<>> taken;
  // The swap is all that happens under the lock, which is released at the end of this statement. A
  // request inserted from here on lands in the emptied table and is not part of this result.
  pending_server_requests_.lock()->swap(taken);
  std::vector<std::pair<std::string, PendingServerRequest>> requests;
  requests.reserve(taken.size());
  for (auto& [key, request] : taken) requests.emplace_back(key, std::move(request));
  return requests;
}

std::optional<PendingServerRequest> CodexThreadState::pending_server_request(std::string_view key) const {
  auto table = pending_server_requests_.lock();
  auto found = table->find(key);
  if (found == table->end()) return std::nullopt;
  return found->second;
}

// `reply` runs while the table is locked, so it must not call back into a method that uses this
// table: the lock is a blocking one and the call would wait for itself. When `reply` fails the
// entry stays, and can still be answered, removed or drained.
std::optional<Result<void, std::string>> CodexThreadState::answer_pending_server_request(
    std::string_view key, const PendingReply& reply) {
  auto table = pending_server_requests_.lock();
  auto found = table->find(key);
  if (found == table->end()) return std::nullopt;
  auto sent = reply(found->second);
  if (sent.has_value()) table->erase(found);
  return sent;
}

// Test and store happen under one lock, so of two tasks claiming at once only one sets the id.
// Example: with none known, claiming "a" stores it and returns nothing; claiming "b" afterwards
// returns "a".
std::optional<std::string> CodexThreadState::claim_thread_id(const std::string& id) {
  auto own = thread_id_.lock();
  if (!*own) *own = id;
  if (**own == id) return std::nullopt;
  return **own;
}

std::optional<ChildAgentEntry> CodexThreadState::child_agent(const std::string& key) const {
  auto table = child_agents_.lock();
  const auto found = table->find(key);
  if (found == table->end()) return std::nullopt;
  return found->second;
}

// A child that had ended counts as running again after this call, so is_thread_idle answers false
// until a new status is set.
void CodexThreadState::update_codex_thread_state(const std::string& key, std::string label) {
  child_agents_.lock()->insert_or_assign(key, ChildAgentEntry{std::move(label), std::nullopt});
}

// The first status wins, and an unknown key is not inserted.
bool CodexThreadState::set_child_agent_status_once(const std::string& key, std::string status) {
  auto table = child_agents_.lock();
  auto found = table->find(key);
  if (found == table->end() || found->second.status) return false;
  found->second.status = std::move(status);
  return true;
}

// Example: after complete_turn("t1"), a late adopt_started_turn("t1") leaves no turn active, while
// "t2" becomes active. Only the latest completed id is remembered.
void CodexThreadState::adopt_started_turn(std::string id) {
  auto slot = active_turn_.lock();
  if (slot->last_completed != id) slot->active = std::move(id);
}

void CodexThreadState::complete_turn(std::optional<std::string> id) {
  auto slot = active_turn_.lock();
  slot->active.reset();
  if (id) slot->last_completed = std::move(id);
}

// active_turn_id() has released its lock before the child table is locked, so two locks are never
// held together. With no child agents std::all_of is true, and the missing turn alone makes the
// thread idle.
bool CodexThreadState::is_thread_idle() const {
  if (active_turn_id().has_value()) return false;
  auto table = child_agents_.lock();
  return std::all_of(table->begin(), table->end(), [](const auto& entry) { return entry.second.status.has_value(); });
}

void CodexThreadState::observe_codex_notification(std::string_view method, const json::Value& params) {
  using namespace codex_thread_state_detail;
  if (method == "turn/completed") {
    const std::string* thread = string_member(params, "threadId");
    if (thread == nullptr) return;
    auto table = file_change_paths_.lock();
    if (!table) {
      QZ_LOG_ERROR(kThreadStateTarget, "[codex] file-change approval correlation lock poisoned during turn cleanup");
      return;
    }
    // The key is the pair of thread id and item id, so entry.first.first is the thread. This
    // clears items of the thread whose item/completed never came.
    std::erase_if(**table, [&](const auto& entry) { return entry.first.first == *thread; });
    return;
  }
  if (method != "item/started" && method != "item/completed") return;
  const json::Value* item = params.find("item");
  // Without an "item" member the parameters themselves are read as the item; the thread id comes
  // from the parameters in both cases.
  if (item == nullptr) item = &params;
  const std::string* type = string_member(*item, "type");
  const std::string* thread = string_member(params, "threadId");
  const std::string* id = string_member(*item, "id");
  if (type == nullptr || *type != "fileChange" || thread == nullptr || id == nullptr) return;
  auto table = file_change_paths_.lock();
  if (!table) {
    QZ_LOG_ERROR(kThreadStateTarget, "[codex] file-change approval correlation lock poisoned; future STRICT request will deny");
    return;
  }
  auto key = std::pair(*thread, *id);
  // A parse failure is stored as well, so that take_file_change_paths can return the exact reason
  // later.
  if (method == "item/started") {
    (*table)->insert_or_assign(std::move(key), parse_file_change_paths(*item));
  } else {
    (*table)->erase(key);
  }
}

// Taking is one-time: a second call for the same item fails with the "no preceding" text, as does
// a call after item/completed or turn/completed dropped the entry.
Result<std::vector<std::string>, std::string> CodexThreadState::take_file_change_paths(const std::string& thread_id,
                                                                                      const std::string& item_id) {
  if (thread_id.empty() || item_id.empty()) return fail(std::string("file-change approval is missing threadId or itemId"));
  auto table = file_change_paths_.lock();
  if (!table) return fail(std::string("file-change approval correlation lock is poisoned"));
  auto found = (*table)->find(std::pair(thread_id, item_id));
  if (found == (*table)->end()) {
    return fail(fmt::format("no preceding fileChange item/started for thread `{}` item `{}`", thread_id, item_id));
  }
  auto outcome = std::move(found->second);
  (*table)->erase(found);
  return outcome;
}

std::optional<json::Value> CodexThreadState::delivered_approval_answer(const std::string& request_id) const {
  auto table = delivered_approval_answers_.lock();
  auto found = table->find(request_id);
  if (found == table->end()) return std::nullopt;
  return found->second;
}

void CodexThreadState::record_delivered_approval_answer(std::string request_id, json::Value answer) {
  delivered_approval_answers_.lock()->insert_or_assign(std::move(request_id), std::move(answer));
}

}  // namespace qz::agents::codex
