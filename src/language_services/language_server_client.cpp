/*
 * Carries JSON-RPC requests and notifications to one language server and ends the client when the
 * server stops. A message goes straight into the server's input pipe when it can and through the
 * outgoing queue otherwise. A request also leaves a one-shot sender in the pending table, and the
 * path that takes the sender out delivers the outcome. The alive_ and cleanup_claimed_ flags let
 * several paths race to end the client while the close and the process clean-up each run once.
 */
#include "language_services/language_server_client.hpp"

#include <boost/asio/this_coro.hpp>

#include <poll.h>
#include <unistd.h>

#include <climits>

#include "core/log/log.hpp"
#include "core/runtime/runtime.hpp"
#include "language_services/lsp_framing.hpp"
#include "platform/process/pipe_signal_block.hpp"

namespace qz::language_services {
namespace {

json::Value request_message(std::int64_t id, std::string method, json::Value params) {
  json::Object message;
  message.insert_or_assign("jsonrpc", "2.0");
  message.insert_or_assign("id", id);
  message.insert_or_assign("method", std::move(method));
  message.insert_or_assign("params", std::move(params));
  return message;
}

// Carries no id, so under JSON-RPC the server sends no answer and nothing is entered in the
// pending table.
json::Value notification_message(std::string method, json::Value params) {
  json::Object message;
  message.insert_or_assign("jsonrpc", "2.0");
  message.insert_or_assign("method", std::move(method));
  message.insert_or_assign("params", std::move(params));
  return message;
}

}  // namespace

// `order` holds each stored URI once, in order of first arrival. Storing a known URI replaces its
// entry and keeps its place, so the size does not grow; a 513th URI pushes out the one at the
// front.
void DiagnosticsStore::store(const std::string& uri, StoredDiagnostics stored) {
  if (!entries.contains(uri)) order.push_back(uri);
  entries.insert_or_assign(uri, std::move(stored));
  while (entries.size() > kMaxDiagnosticsDocuments && !order.empty()) {
    entries.erase(order.front());
    order.pop_front();
  }
}

void DiagnosticsStore::erase(const std::string& uri) {
  if (entries.erase(uri) == 0) return;
  // A URI left behind here would be queued twice once stored again, and its old place would then
  // evict the new entry too early.
  std::erase(order, uri);
}

LanguageServerClient::LanguageServerClient(std::string server_id, std::filesystem::path root, std::string root_text,
                                           LanguageServiceSinks sinks, ServerProcess process,
                                           boost::asio::any_io_executor executor, LanguageClientTimings timings)
    : server_id_(std::move(server_id)),
      root_(std::move(root)),
      root_text_(std::move(root_text)),
      sinks_(std::move(sinks)),
      process_(std::move(process)),
      executor_(std::move(executor)),
      timings_(timings) {}

boost::asio::awaitable<Result<SentRequest, LanguageServiceError>> LanguageServerClient::send_request(
    std::string method, json::Value params, std::chrono::steady_clock::time_point deadline) {
  if (!alive()) co_return fail(LanguageServiceError::transport_closed());
  const std::int64_t id = next_request_id_.fetch_add(1);
  auto [sender, receiver] = sync::make_one_shot_channel<PendingOutcome>();
  {
    // The lock ends with this block, before the write and the wait for room below. With 256
    // requests waiting, the next is refused without being sent.
    auto pending = pending_.lock();
    if (pending->size() >= kMaxPendingRequests) co_return fail(LanguageServiceError::too_many_pending());
    pending->emplace(id, std::move(sender));
  }
  auto message = request_message(id, std::move(method), std::move(params));
  if (write_directly(message)) co_return SentRequest{id, std::move(receiver)};
  const QueuePush pushed = co_await outgoing_.push(std::move(message), deadline);
  if (pushed != QueuePush::kQueued) {
    // The message was never queued, so no answer can come to free this slot.
    pending_.lock()->erase(id);
    if (pushed == QueuePush::kClosed) co_return fail(LanguageServiceError::transport_closed());
    // Detached, so the caller gets its timeout without waiting for the process clean-up; the
    // shared pointer keeps the client in existence until the close has run.
    rt::spawn_detached(executor_, shared_from_this()->close_transport("language server input closed"));
    co_return fail(LanguageServiceError::timed_out());
  }
  co_return SentRequest{id, std::move(receiver)};
}

boost::asio::awaitable<Result<json::Value, LanguageServiceError>> LanguageServerClient::await_response(
    SentRequest sent, std::chrono::milliseconds limit) {
  auto outcome = co_await sent.receiver->receive(limit);
  if (outcome.kind == sync::OneShotWait::kTimedOut) {
    (void)cancel_request(sent.id);
    co_return fail(LanguageServiceError::timed_out());
  }
  // A channel that ended without a value is reported like a closed transport.
  if (outcome.kind == sync::OneShotWait::kClosed || !outcome.value) {
    co_return fail(LanguageServiceError::transport_closed());
  }
  PendingOutcome& answer = *outcome.value;
  switch (answer.kind) {
    case PendingOutcomeKind::kResponse:
      co_return std::move(answer.result);
    case PendingOutcomeKind::kErrorReply:
      co_return fail(LanguageServiceError::rpc(answer.code, std::move(answer.message)));
    case PendingOutcomeKind::kCancelled:
      co_return fail(LanguageServiceError::cancelled());
    case PendingOutcomeKind::kClosed:
      break;
  }
  co_return fail(LanguageServiceError::transport_closed());
}

boost::asio::awaitable<Result<json::Value, LanguageServiceError>> LanguageServerClient::request(
    std::string method, json::Value params, std::chrono::milliseconds limit) {
  const auto started = std::chrono::steady_clock::now();
  auto sent = co_await send_request(std::move(method), std::move(params), started + limit);
  if (!sent) co_return fail(std::move(sent).error());
  // The wait for room counts against the limit: if sending took 400 ms of 30000, 29600 remain for
  // the answer. The floor of 0 below keeps an overrun from passing a negative wait.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(started + limit -
                                                                          std::chrono::steady_clock::now());
  co_return co_await await_response(std::move(*sent), std::max(left, std::chrono::milliseconds(0)));
}

boost::asio::awaitable<Result<void, LanguageServiceError>> LanguageServerClient::send_notification(
    std::string method, json::Value params, std::chrono::milliseconds limit) {
  if (!alive()) co_return fail(LanguageServiceError::transport_closed());
  auto message = notification_message(std::move(method), std::move(params));
  if (write_directly(message)) co_return Result<void, LanguageServiceError>{};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const QueuePush pushed = co_await outgoing_.push(std::move(message), deadline);
  if (pushed == QueuePush::kQueued) co_return Result<void, LanguageServiceError>{};
  // Still no room at the deadline. The transport is closed as for a request, but the caller is
  // told it is closed, not that it timed out.
  if (pushed == QueuePush::kFull) {
    rt::spawn_detached(executor_, shared_from_this()->close_transport("language server input closed"));
  }
  co_return fail(LanguageServiceError::transport_closed());
}

bool LanguageServerClient::cancel_request(std::int64_t id) {
  std::optional<sync::OneShotSender<PendingOutcome>> waiter;
  {
    auto pending = pending_.lock();
    auto found = pending->find(id);
    if (found == pending->end()) return false;
    // Taking the sender out under the lock settles the race with a close: only the path that finds
    // the entry completes the request. The send waits until the lock is released.
    waiter.emplace(std::move(found->second));
    pending->erase(found);
  }
  waiter->send(PendingOutcome{PendingOutcomeKind::kCancelled});
  if (alive()) {
    // Dropped when the queue is full: a cancel must never wait on a server that stopped reading.
    (void)outgoing_.try_push(notification_message("$/cancelRequest", json::Object{{"id", id}}));
  }
  return true;
}

boost::asio::awaitable<void> LanguageServerClient::shutdown() {
  // A second caller returns at once, without waiting for the first to finish. The flag also tells
  // mark_closed to report no failure to the sessions.
  if (shutting_down_.exchange(true)) co_return;
  // Both results are ignored, so a server that never answers "shutdown" is still sent "exit" and
  // then terminated. With the default timing the two limits add up to 2.4 s.
  if (alive()) {
    (void)co_await request("shutdown", nullptr, timings_.shutdown);
    (void)co_await send_notification("exit", nullptr, timings_.shutdown);
  }
  co_await terminate();
}

boost::asio::awaitable<void> LanguageServerClient::terminate() {
  // Never waits: anything queued before, such as "exit", stays ahead of the marker.
  (void)outgoing_.try_push(std::nullopt);
  // The clean-up comes before the close, so the client is marked closed after its process has been
  // dealt with. If another path claimed the clean-up, this goes straight on to the close.
  if (claim_cleanup()) co_await run_cleanup();
  (void)mark_closed("language server stopped");
}

bool LanguageServerClient::write_directly(const json::Value& message) {
  // Gives up rather than waits when another thread is writing. The queue is checked under the lock
  // because a message written past queued ones would reach the server out of order.
  std::unique_lock held(input_->lock, std::try_to_lock);
  if (!held || input_->fd < 0 || !outgoing_.empty()) return false;
  auto framed = frame_message(message);
  // At most PIPE_BUF bytes go into a pipe whole or not at all; poll says whether there is room for them.
  if (!framed || framed->size() > PIPE_BUF) return false;
  // The zero timeout makes this a check, not a wait. On Linux PIPE_BUF is 4096, so a framed
  // message of 4097 bytes, header included, has already gone to the queue.
  pollfd ready{input_->fd, POLLOUT, 0};
  if (::poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) return false;
  // Writing to a pipe whose reader is gone raises SIGPIPE, which by default ends the whole
  // process.
  const process::PipeSignalBlock no_sigpipe;
  const ssize_t written = ::write(input_->fd, framed->data(), framed->size());
  // A failed write leaves the message to the queue, whose writer then finds the pipe broken.
  return written == static_cast<ssize_t>(framed->size());
}

bool LanguageServerClient::claim_cleanup() { return !cleanup_claimed_.exchange(true); }

// To be run only by the caller for which claim_cleanup returned true.
boost::asio::awaitable<void> LanguageServerClient::run_cleanup() {
  if (!process_.child) co_return;  // never had a process
  auto cleanup = agents::spawn_detached_cleanup(executor_, process_.child, process_.receipt, process_.job,
                                                "language-server:" + server_id_);
  (void)co_await agents::await_detached_cleanup(std::move(cleanup));
}

bool LanguageServerClient::mark_closed(std::string_view reason) {
  // The exchange picks one winner among concurrent callers; the others leave without touching the
  // table or the sinks.
  if (!alive_.exchange(false)) return false;
  std::unordered_map<std::int64_t, sync::OneShotSender<PendingOutcome>> waiting;
  // Swapping empties the table in one step under the lock, which is released at the end of the
  // statement, so the senders are completed without it.
  waiting.swap(*pending_.lock());
  for (auto& [id, waiter] : waiting) waiter.send(PendingOutcome{PendingOutcomeKind::kClosed});
  waiting.clear();
  if (shutting_down_.load()) return true;
  // Copied so that the sinks run without the lock. Each pair of session and language gets its own
  // status: two sessions with two languages each make four.
  std::map<std::string, std::set<std::string>> served = *session_languages.lock();
  std::string message(reason);
  if (auto line = newest_stderr_line()) message += ": " + *line;
  for (const auto& [session_id, languages] : served) {
    for (const auto& language_id : languages) {
      sinks_.status(server_status(session_id, root_text_, language_id, server_id_, LanguageServiceState::kFailed,
                                  message));
    }
  }
  return true;
}

// Closes first, unlike terminate, so waiting requests fail at once instead of after the process
// clean-up.
boost::asio::awaitable<void> LanguageServerClient::close_transport(std::string reason) {
  (void)mark_closed(reason);
  if (claim_cleanup()) co_await run_cleanup();
}

void LanguageServerClient::add_session_language(const std::string& session_id, const std::string& language_id) {
  (*session_languages.lock())[session_id].insert(language_id);
}

// A document open in sessions A and B stays when A is released; releasing B then removes it and
// returns its URI. The server is told nothing here, and the session's languages stay until
// remove_session.
std::vector<std::string> LanguageServerClient::release_session_documents(const std::string& session_id) {
  std::vector<std::string> closed;
  auto open = documents.lock();
  for (auto it = open->begin(); it != open->end();) {
    it->second.sessions.erase(session_id);
    if (it->second.sessions.empty()) {
      closed.push_back(it->first);
      it = open->erase(it);
    } else {
      ++it;
    }
  }
  return closed;
}

void LanguageServerClient::remove_session(const std::string& session_id) { session_languages.lock()->erase(session_id); }

std::size_t LanguageServerClient::open_document_count() { return documents.lock()->size(); }

std::optional<std::string> LanguageServerClient::newest_stderr_line() {
  auto tail = stderr_tail.lock();
  if (tail->empty()) return std::nullopt;
  return tail->back();
}

}  // namespace qz::language_services
