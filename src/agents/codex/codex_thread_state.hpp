#pragma once
// CodexThreadState: the facts about one Codex session's conversation that its
// concurrent tasks share: the spawn and turn code, the stdout reader's
// notification hook, the server-request tasks, the notification translator
// and the approval router. Created empty at spawn, one per app-server
// process, dropped with the session.
//
// Every table has its own lock, held for one table operation only and never
// two at once; none of them is held across a wait (the locks are plain
// blocking ones for that reason). `approval_answer_lock` is the exception: an
// asynchronous lock held for the whole of one approval answer.
// Log target quillarbor_lib::agents::codex::thread_state.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "agents/rpc/rpc_message.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "core/sync/async_mutex.hpp"
#include "core/sync/guarded.hpp"
#include "core/sync/poison_mutex.hpp"

namespace qz::agents::codex {

// The seven server requests the approval broker understands; the order is
// the one the reply builder selects its shape by.
enum class CodexApprovalKind : std::uint8_t {
  kCommandExecution,
  kFileChange,
  kMcpElicitation,
  kPermissions,
  kExecCommand,
  kApplyPatch,
  kUserInput,
};

// A server request that waits for the user's verdict: what the approval
// broker stored when it routed it. Whoever removes it from the table answers
// the app-server.
struct PendingCodexApproval {
  rpc::RpcRequestId request_id;
  std::string method;
  json::Value params;
  CodexApprovalKind kind = CodexApprovalKind::kCommandExecution;
  // The item id, or the call id of the two legacy kinds; empty when absent.
  std::string item_id = {};
};
using PendingServerRequest = PendingCodexApproval;

// A child agent thread: its agent path, and how it ended (none while it runs).
struct ChildAgentEntry {
  std::string label;
  std::optional<std::string> status;
};

// One item between its `item/started` (or first delta) and `item/completed`.
struct InFlightItem {
  std::string text;                 // delta text gathered so far
  std::optional<json::Value> item;  // the started item; none when a delta came first
};

// A fileChange item's sorted, unique paths, or the reason they could not be read.
using FileChangePaths = Result<std::vector<std::string>, std::string>;

class CodexThreadState {
 public:
  CodexThreadState() = default;
  CodexThreadState(const CodexThreadState&) = delete;
  CodexThreadState& operator=(const CodexThreadState&) = delete;

  [[nodiscard]] std::optional<std::string> thread_id() const { return *thread_id_.lock(); }
  void set_thread_id(std::optional<std::string> id) { *thread_id_.lock() = std::move(id); }
  // Takes `id` as the session's own thread when none is known yet. Returns
  // the own thread id when it is another one (then nothing changes).
  [[nodiscard]] std::optional<std::string> claim_thread_id(const std::string& id);
  [[nodiscard]] std::optional<std::string> active_turn_id() const { return active_turn_.lock()->active; }
  void set_active_turn_id(std::optional<std::string> id) { active_turn_.lock()->active = std::move(id); }
  // The turn id the "turn/start" reply names. The reply can be taken in
  // after the turn's own "turn/completed" (a short turn, or a busy reader):
  // a turn that completed already stays ended instead of looking busy for
  // ever.
  void adopt_started_turn(std::string id);
  // "turn/completed" of the turn `id` (absent: whichever is active).
  void complete_turn(std::optional<std::string> id);

  void insert_pending_server_request(std::string key, PendingServerRequest request);
  [[nodiscard]] std::optional<PendingServerRequest> remove_pending_server_request(std::string_view key);
  [[nodiscard]] std::optional<PendingServerRequest> pending_server_request(std::string_view key) const;
  // Answers the pending request `key` in one step with the table held:
  // `reply` queues the answer for the entry (it must not wait), and the
  // entry leaves the table when that succeeded. A withdrawal or a second
  // answer meanwhile finds the entry or nothing, never one already answered.
  // nullopt when there is no entry; else what `reply` returned.
  using PendingReply = std::function<Result<void, std::string>(const PendingServerRequest&)>;
  [[nodiscard]] std::optional<Result<void, std::string>> answer_pending_server_request(std::string_view key,
                                                                                      const PendingReply& reply);
  // Empties the table: every pending request with its key, in key order.
  [[nodiscard]] std::vector<std::pair<std::string, PendingServerRequest>> take_pending_server_requests();

  // Inserts the entry with no status, or replaces the label and clears the status.
  void update_codex_thread_state(const std::string& key, std::string label);
  // True when the key exists and had no status yet.
  bool set_child_agent_status_once(const std::string& key, std::string status);
  [[nodiscard]] std::optional<ChildAgentEntry> child_agent(const std::string& key) const;
  // No active turn and every child agent has a status.
  [[nodiscard]] bool is_thread_idle() const;

  // Keeps the file-change correlation in step: item/started of a fileChange
  // records its paths (or the parse error), item/completed drops them,
  // turn/completed drops every entry of that thread.
  void observe_codex_notification(std::string_view method, const json::Value& params);
  // Removes and returns the outcome recorded for the item; the failure texts
  // of the approval router ("no preceding fileChange item/started …").
  [[nodiscard]] Result<std::vector<std::string>, std::string> take_file_change_paths(const std::string& thread_id,
                                                                                    const std::string& item_id);

  [[nodiscard]] std::optional<json::Value> thread_params() const { return *thread_params_.lock(); }
  void set_thread_params(json::Value params) { *thread_params_.lock() = std::move(params); }

  [[nodiscard]] std::uint64_t context_window_override() const { return context_window_override_.load(); }
  void set_context_window_override(std::uint64_t tokens) { context_window_override_.store(tokens); }

  // Held for the whole of one approval answer.
  sync::AsyncMutex& approval_answer_lock() { return approval_answer_lock_; }
  [[nodiscard]] std::optional<json::Value> delivered_approval_answer(const std::string& request_id) const;
  void record_delivered_approval_answer(std::string request_id, json::Value answer);

  // The translation's own tables (in-flight items, rate-limit snapshots),
  // kept here so that they live exactly as long as the session's thread.
  sync::Guarded<std::map<std::string, InFlightItem>>& in_flight_items() { return in_flight_items_; }
  sync::Guarded<std::map<std::string, json::Value>>& rate_limit_snapshots() { return rate_limit_snapshots_; }

 private:
  mutable sync::Guarded<std::optional<std::string>> thread_id_;
  struct TurnSlot {
    std::optional<std::string> active;
    std::optional<std::string> last_completed;
  };
  mutable sync::Guarded<TurnSlot> active_turn_;
  mutable sync::Guarded<std::map<std::string, PendingServerRequest, std::less<>>> pending_server_requests_;
  sync::PoisonMutex<std::map<std::pair<std::string, std::string>, FileChangePaths>> file_change_paths_;
  mutable sync::Guarded<std::map<std::string, ChildAgentEntry>> child_agents_;
  mutable sync::Guarded<std::optional<json::Value>> thread_params_;
  std::atomic<std::uint64_t> context_window_override_{0};
  sync::AsyncMutex approval_answer_lock_;
  mutable sync::Guarded<std::map<std::string, json::Value>> delivered_approval_answers_;
  sync::Guarded<std::map<std::string, InFlightItem>> in_flight_items_;
  sync::Guarded<std::map<std::string, json::Value>> rate_limit_snapshots_;
};

// The paths of a fileChange item, or the first fault ("fileChange item has
// no changes array", "fileChange changes[0].kind is not an object", …).
[[nodiscard]] FileChangePaths parse_file_change_paths(const json::Value& item);

}  // namespace qz::agents::codex
