#pragma once
// ApprovalBroker: the shared state of the tool-approval server, also used by
// the Claude Code message router, the ACP agents and the session commands.
// Created empty at start-up, held by AppState and handed out by its type
// among the managed state (a holder that must keep it, such as the server,
// takes a shared handle from the reference); nothing in it is persisted.
//
//   - the application handle slot (a weak one), filled once when the server
//     starts, the bound port of the server, and whether its start has ended;
//   - the pending approvals: request id -> the answer's sending end and the
//     session the request belongs to (both maps under one lock, so they can
//     never be seen half-updated and need no lock order between them);
//   - the response-only sessions, refused every tool;
//   - the prompted-tool history: per session the newest 50 tool names the
//     server put to the user or refused by the deploy guard;
//   - the hook tokens: one random 256-bit token per agent session, issued
//     when the session's agent is set up and revoked by the session's owner
//     when it ends. A hook call is attributed to the session of its token
//     and to no other.
//
// Every table is behind its own blocking lock, held for one map operation and
// never across a wait, an emit or a file access; no two are held together.
// Callable from any thread.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "agents/approval/approval_answer_channel.hpp"
#include "core/app_error.hpp"
#include "core/result.hpp"
#include "core/sync/guarded.hpp"
#include "core/sync/watch.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents {

inline constexpr std::size_t kPromptedToolsPerSession = 50;

class ApprovalBroker : public std::enable_shared_from_this<ApprovalBroker> {
 public:
  // The application handle: installed by the server's start, empty before.
  // Held weakly, since the broker is part of the application's state (a
  // strong handle would keep that state, the database with it, alive for
  // ever); empty again once the application is gone.
  void install_app_handle(const shell::ApplicationHandle& app);
  [[nodiscard]] std::optional<shell::ApplicationHandle> current_app_handle();

  // The bound port, published once by the server's start (empty before or
  // after a failed start): the agents' hooks and the preview page use it.
  void publish_approval_port(std::uint16_t port) { *approval_port_.lock() = port; }
  [[nodiscard]] std::optional<std::uint16_t> approval_port() { return *approval_port_.lock(); }

  // The server's start has ended, bound or failed, and said so in the log:
  // set once by the start. What must start only after the approval server
  // (the telemetry receiver) awaits it; a wait begun later completes at once.
  void settle_server_start();
  boost::asio::awaitable<void> server_start_settled();

  // Pending approvals.
  void add_pending(const std::string& request_id, AnswerSender sender, const std::string& session_id);
  void remove_pending(const std::string& request_id);
  // Delivers an answer to a pending request; false when none waits under that id.
  bool resolve_pending(const std::string& request_id, ApprovalAnswer answer);
  // Sends the answer to the request's waiter and, once it was taken, removes
  // the request's two entries. A waiter that has already given up keeps its
  // entries (its own wait removes them).
  enum class PendingDelivery { kNoWaiter, kWaiterGone, kDelivered };
  PendingDelivery deliver_pending(const std::string& request_id, ApprovalAnswer answer);
  // The same for a request of `session_id` only: a request of another
  // session is left alone and reported as kNoWaiter.
  PendingDelivery deliver_pending_of_session(const std::string& request_id, const std::string& session_id,
                                             ApprovalAnswer answer);
  // Ends every pending approval of the session (it was interrupted or
  // closed): each waiting decision then denies its call as cancelled and
  // withdraws its question. Gives how many there were.
  std::size_t cancel_pending_of_session(const std::string& session_id);
  [[nodiscard]] std::optional<std::string> pending_session(const std::string& request_id);
  [[nodiscard]] std::size_t pending_count();

  // Response-only sessions.
  void set_response_only(const std::string& session_id, bool enabled);
  [[nodiscard]] bool is_response_only(const std::string& session_id);

  // Prompted-tool history.
  void record_prompted_tool(const std::string& session_id, const std::string& tool_name);
  [[nodiscard]] bool was_tool_prompted(const std::string& session_id, std::string_view tool_name);
  void clear_prompted_tools(const std::string& session_id);

  // Hook tokens. Issuing again replaces the session's token.
  Result<std::string> issue_session_token(const std::string& session_id);
  void revoke_session_token(const std::string& session_id);
  // Revokes the session's token only while it is still `token` (a later
  // start of the same session may have replaced it).
  void revoke_session_token_if_current(const std::string& session_id, std::string_view token);
  // The session whose token `token` is. Compares against every token in
  // time independent of the texts.
  [[nodiscard]] std::optional<std::string> session_for_token(std::string_view token);

 private:
  struct Pending {
    std::unordered_map<std::string, AnswerSender> senders;
    std::unordered_map<std::string, std::string> sessions;
  };
  struct HookToken {
    std::string session_id;
    std::string token;
  };

  sync::Guarded<shell::WeakApplicationHandle> app_handle_;
  sync::Guarded<std::optional<std::uint16_t>> approval_port_;
  sync::Watch<bool> server_start_settled_{false};
  sync::Guarded<Pending> pending_;
  sync::Guarded<std::unordered_set<std::string>> response_only_;
  sync::Guarded<std::unordered_map<std::string, std::deque<std::string>>> prompted_tools_;
  sync::Guarded<std::vector<HookToken>> tokens_;
};

}  // namespace qz::agents
