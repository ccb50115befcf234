/*
 * Keeps what the approval server and the session side share, each table behind a lock taken inside
 * the method that uses it. A request enters through add_pending; its answer leaves through the
 * sender stored there, while removing or cancelling drops the sender and so closes the waiter's
 * channel. A request has an entry in two maps, and resolve_pending clears just one of them, which
 * leaves the other to remove_pending or a cancel.
 */
#include "agents/approval/approval_broker.hpp"

#include <algorithm>

#include "platform/loopback/request_checks.hpp"

namespace qz::agents {

void ApprovalBroker::install_app_handle(const shell::ApplicationHandle& app) {
  *app_handle_.lock() = shell::WeakApplicationHandle(app);
}

std::optional<shell::ApplicationHandle> ApprovalBroker::current_app_handle() { return app_handle_.lock()->lock(); }

void ApprovalBroker::settle_server_start() { server_start_settled_.send(true); }

boost::asio::awaitable<void> ApprovalBroker::server_start_settled() {
  auto settled = server_start_settled_.subscribe();
  while (!settled.get()) {
    // A false from changed() ends the wait too, so returning here does not prove that the flag was
    // set.
    if (!co_await settled.changed()) co_return;
  }
}

void ApprovalBroker::add_pending(const std::string& request_id, AnswerSender sender, const std::string& session_id) {
  auto pending = pending_.lock();
  // A repeated id replaces the stored sender, and that assignment closes the earlier channel: its
  // waiter sees "dropped".
  pending->senders.insert_or_assign(request_id, std::move(sender));
  pending->sessions.insert_or_assign(request_id, session_id);
}

void ApprovalBroker::remove_pending(const std::string& request_id) {
  // Keep this declaration above the guard: locals are destroyed in reverse order, which is what
  // puts the closing after the unlock.
  AnswerSender dropped;  // closed after the lock is released
  auto pending = pending_.lock();
  if (auto it = pending->senders.find(request_id); it != pending->senders.end()) {
    dropped = std::move(it->second);
    pending->senders.erase(it);
  }
  pending->sessions.erase(request_id);
}

bool ApprovalBroker::resolve_pending(const std::string& request_id, ApprovalAnswer answer) {
  AnswerSender sender;
  {
    auto pending = pending_.lock();
    auto it = pending->senders.find(request_id);
    if (it == pending->senders.end()) return false;
    sender = std::move(it->second);
    // The session entry stays, so pending_session and pending_count still report the request until
    // remove_pending or a cancel clears it.
    pending->senders.erase(it);
  }
  return sender.send(std::move(answer));
}

ApprovalBroker::PendingDelivery ApprovalBroker::deliver_pending(const std::string& request_id, ApprovalAnswer answer) {
  // Sending only posts a wake-up to the waiter's executor, so it may run
  // under the lock: a concurrent delivery then finds the entries gone.
  auto pending = pending_.lock();
  auto it = pending->senders.find(request_id);
  if (it == pending->senders.end()) return PendingDelivery::kNoWaiter;
  // A failed send still empties the stored sender, so a later delivery to the same id gives
  // kWaiterGone again.
  if (!it->second.send(std::move(answer))) return PendingDelivery::kWaiterGone;
  pending->senders.erase(it);
  pending->sessions.erase(request_id);
  return PendingDelivery::kDelivered;
}

ApprovalBroker::PendingDelivery ApprovalBroker::deliver_pending_of_session(const std::string& request_id,
                                                                          const std::string& session_id,
                                                                          ApprovalAnswer answer) {
  auto pending = pending_.lock();
  auto owner = pending->sessions.find(request_id);
  // An unknown id and another session's request give the same result, so the caller cannot tell
  // them apart.
  if (owner == pending->sessions.end() || owner->second != session_id) return PendingDelivery::kNoWaiter;
  auto it = pending->senders.find(request_id);
  // Reached when resolve_pending has already taken the sender but the session entry remains.
  if (it == pending->senders.end()) return PendingDelivery::kNoWaiter;
  if (!it->second.send(std::move(answer))) return PendingDelivery::kWaiterGone;
  pending->senders.erase(it);
  pending->sessions.erase(owner);
  return PendingDelivery::kDelivered;
}

std::size_t ApprovalBroker::cancel_pending_of_session(const std::string& session_id) {
  std::vector<AnswerSender> dropped;  // closed after the lock is released
  auto pending = pending_.lock();
  for (auto owner = pending->sessions.begin(); owner != pending->sessions.end();) {
    if (owner->second != session_id) {
      ++owner;
      continue;
    }
    if (auto it = pending->senders.find(owner->first); it != pending->senders.end()) {
      dropped.push_back(std::move(it->second));
      pending->senders.erase(it);
    }
    owner = pending->sessions.erase(owner);
  }
  // Counts the senders taken, not the session entries erased: of two requests, one of them already
  // answered through resolve_pending, both entries go and the result is 1.
  return dropped.size();
}

std::optional<std::string> ApprovalBroker::pending_session(const std::string& request_id) {
  auto pending = pending_.lock();
  auto it = pending->sessions.find(request_id);
  if (it == pending->sessions.end()) return std::nullopt;
  return it->second;
}

std::size_t ApprovalBroker::pending_count() { return pending_.lock()->sessions.size(); }

void ApprovalBroker::set_response_only(const std::string& session_id, bool enabled) {
  auto sessions = response_only_.lock();
  if (enabled) {
    sessions->insert(session_id);
  } else {
    sessions->erase(session_id);
  }
}

bool ApprovalBroker::is_response_only(const std::string& session_id) {
  return response_only_.lock()->contains(session_id);
}

void ApprovalBroker::record_prompted_tool(const std::string& session_id, const std::string& tool_name) {
  auto history = prompted_tools_.lock();
  auto& queue = (*history)[session_id];
  // Repeats are stored too and use up room: after 50 further records of one tool, an earlier name
  // is forgotten.
  queue.push_back(tool_name);
  while (queue.size() > kPromptedToolsPerSession) queue.pop_front();
}

bool ApprovalBroker::was_tool_prompted(const std::string& session_id, std::string_view tool_name) {
  auto history = prompted_tools_.lock();
  auto it = history->find(session_id);
  if (it == history->end()) return false;
  return std::ranges::find(it->second, tool_name) != it->second.end();
}

void ApprovalBroker::clear_prompted_tools(const std::string& session_id) { prompted_tools_.lock()->erase(session_id); }

Result<std::string> ApprovalBroker::issue_session_token(const std::string& session_id) {
  // Made before the table is touched, so a failure here leaves the session's earlier token in
  // force.
  QZ_TRY(auto token, loopback::generate_token());
  auto tokens = tokens_.lock();
  std::erase_if(*tokens, [&](const HookToken& entry) { return entry.session_id == session_id; });
  tokens->push_back({session_id, token});
  return token;
}

void ApprovalBroker::revoke_session_token(const std::string& session_id) {
  auto tokens = tokens_.lock();
  std::erase_if(*tokens, [&](const HookToken& entry) { return entry.session_id == session_id; });
}

void ApprovalBroker::revoke_session_token_if_current(const std::string& session_id, std::string_view token) {
  auto tokens = tokens_.lock();
  std::erase_if(*tokens, [&](const HookToken& entry) { return entry.session_id == session_id && entry.token == token; });
}

std::optional<std::string> ApprovalBroker::session_for_token(std::string_view token) {
  std::optional<std::string> found;
  auto tokens = tokens_.lock();
  // Every entry is compared in full, so the time says nothing about which
  // (if any) matched or how far.
  for (const auto& entry : *tokens) {
    // The comparison has to stand left of `&&`: with `!found` first, entries after a match would
    // be skipped and the time would depend on the match.
    if (loopback::tokens_equal(token, entry.token) && !found) found = entry.session_id;
  }
  return found;
}

}  // namespace qz::agents
