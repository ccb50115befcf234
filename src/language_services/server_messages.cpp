// What a server sends of its own accord, and the answers to our requests.
// Runs on the reader thread, one message at a time.

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/log/log.hpp"
#include "language_services/document_paths.hpp"
#include "language_services/language_server_client.hpp"

namespace qz::language_services {
namespace {


// An integer id within the signed 64-bit range, or a text that reads as a
// signed decimal of that range: an optional sign, then digits only.
std::optional<std::int64_t> response_id(const json::Value* id) {
  // Yields none for an id that cannot belong to a pending request, and complete_response then
  // ignores the message.
  if (id == nullptr) return std::nullopt;
  if (id->is_i64()) return id->as_i64();
  const auto* text = id->as_string();
  if (text == nullptr) return std::nullopt;
  std::string_view digits(*text);
  const bool plus = digits.starts_with('+');
  if (plus) digits.remove_prefix(1);
  // One sign at most, then digits only: from_chars reads a '-' itself, but no '+' and no white space.
  const std::string_view magnitude = !plus && digits.starts_with('-') ? digits.substr(1) : digits;
  // After a '+', the magnitude keeps any '-', so "+-5" fails here, as does "--5". "-7" passes with
  // magnitude "7", and from_chars then reads the sign itself. The cast matters because isdigit is
  // undefined for negative char values.
  if (magnitude.empty() || !std::isdigit(static_cast<unsigned char>(magnitude.front()))) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Both tests are needed: "12a" parses as 12 but stops before the end, while
  // "9223372036854775808" is consumed whole and fails as out of range.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The id is echoed with the type the server gave it, since the server matches the reply by it.
json::Value reply_result(const json::Value& id, json::Value result) {
  json::Object reply;
  reply.insert_or_assign("jsonrpc", "2.0");
  reply.insert_or_assign("id", id);
  reply.insert_or_assign("result", std::move(result));
  return reply;
}

json::Value reply_error(const json::Value& id, std::int64_t code, std::string message) {
  json::Object error;
  error.insert_or_assign("code", code);
  error.insert_or_assign("message", std::move(message));
  json::Object reply;
  reply.insert_or_assign("jsonrpc", "2.0");
  reply.insert_or_assign("id", id);
  reply.insert_or_assign("error", std::move(error));
  return reply;
}

}  // namespace

// Sorts a frame by its members: no string "method" means an answer to one of our requests, a
// method with an id is a request that gets a reply, and a method without an id is a notification.
// Notifications not named below are dropped silently, as JSON-RPC allows no reply to them.
void LanguageServerClient::dispatch_incoming(json::Value message) {
  auto* object = message.as_object();
  if (object == nullptr) {
    QZ_LOG_DEBUG(kLanguageClientLogTarget, "[language-service] ignored non-object JSON-RPC frame");
    return;
  }
  const json::Value* method = object->find("method");
  if (method == nullptr || !method->is_string()) {
    complete_response(*object);
    return;
  }
  json::Value* params_member = object->find("params");
  // Only this member is moved out, so the `method` and `id` pointers into the object stay usable.
  const json::Value params = params_member != nullptr ? std::move(*params_member) : json::Value(nullptr);
  if (const json::Value* id = object->find("id")) {
    answer_server_request(*id, *method->as_string(), params);
    return;
  }
  const std::string& name = *method->as_string();
  if (name == "window/logMessage" || name == "window/showMessage") {
    if (const json::Value* text = params.find("message"); text != nullptr && text->is_string()) {
      QZ_LOG_DEBUG(kLanguageClientLogTarget, "[language-service:{}] {}", server_id_, *text->as_string());
    }
  } else if (name == "textDocument/publishDiagnostics") {
    store_diagnostics(params);
  }
}

// Matches an answer to its waiter by id and hands over the outcome. An id with no pending entry,
// such as a second answer to the same request, is ignored.
void LanguageServerClient::complete_response(json::Object& message) {
  const auto id = response_id(message.find("id"));
  if (!id) return;
  PendingOutcome outcome;
  // An "error" member decides the outcome even when a "result" is there too.
  if (const json::Value* error = message.find("error")) {
    outcome.kind = PendingOutcomeKind::kErrorReply;
    const json::Value* code = error->find("code");
    // -32603 is JSON-RPC's internal error code, used when the server's own is missing or not an
    // integer.
    outcome.code = code != nullptr && code->is_i64() ? *code->as_i64() : -32603;
    const json::Value* text = error->find("message");
    outcome.message = text != nullptr && text->is_string() ? *text->as_string() : "unknown language server error";
  } else {
    outcome.kind = PendingOutcomeKind::kResponse;
    // Moved, not copied: the answer is the waiter's alone from here on.
    if (json::Value* result = message.find("result")) outcome.result = std::move(*result);
  }
  // The sender is taken out and its entry erased under the lock, then used after the lock is
  // released. Each entry is thus completed at most once, and whatever the send sets off does not
  // run under the pending lock.
  std::optional<sync::OneShotSender<PendingOutcome>> waiter;
  {
    auto pending = pending_.lock();
    auto found = pending->find(*id);
    if (found == pending->end()) return;
    waiter.emplace(std::move(found->second));
    pending->erase(found);
  }
  waiter->send(std::move(outcome));
}

void LanguageServerClient::answer_server_request(const json::Value& id, std::string_view method,
                                                 const json::Value& params) {
  json::Value reply;
  if (method == "workspace/configuration") {
    // The answer needs one entry per requested item: three items get three nulls, and a missing or
    // non-array "items" gets an empty array.
    json::Array nulls;
    if (const json::Value* items = params.find("items"); items != nullptr && items->is_array()) {
      nulls.resize(items->as_array()->size());
    }
    reply = reply_result(id, std::move(nulls));
  } else if (method == "client/registerCapability" || method == "client/unregisterCapability" ||
             method == "window/workDoneProgress/create") {
    // Acknowledged with a null result; nothing about the registration or progress token is
    // recorded here.
    reply = reply_result(id, nullptr);
  } else if (method == "workspace/workspaceFolders") {
    auto uri = directory_file_uri(root_);
    if (uri) {
      json::Object folder;
      folder.insert_or_assign("uri", std::move(*uri));
      folder.insert_or_assign("name", workspace_folder_name(root_));
      reply = reply_result(id, json::Array{json::Value(std::move(folder))});
    } else {
      // -32601 is JSON-RPC's "method not found"; a root that has no URI is answered as if the
      // request were unsupported.
      reply = reply_error(id, -32601, fmt::format("Unsupported server request: {}", method));
    }
  } else if (method == "workspace/applyEdit") {
    // The refusal travels as a successful result with "applied" false, the form the protocol gives
    // for an edit that was not made.
    json::Object refusal;
    refusal.insert_or_assign("applied", false);
    refusal.insert_or_assign("failureReason", "Quillarbor does not permit server-initiated workspace edits");
    reply = reply_result(id, std::move(refusal));
  } else {
    reply = reply_error(id, -32601, fmt::format("Unsupported server request: {}", method));
  }
  // Dropped when the queue is full: the reader must not stall behind a server that stopped reading.
  (void)outgoing_.try_push(std::move(reply));
}

// Keeps the published set under the server's URI, then reports it to the sessions concerned. The
// target list is copied out under the locks, so the sink is called with none of them held.
void LanguageServerClient::store_diagnostics(const json::Value& params) {
  const json::Value* uri_member = params.find("uri");
  if (uri_member == nullptr || !uri_member->is_string()) return;
  const std::string uri = *uri_member->as_string();
  StoredDiagnostics stored;
  if (const json::Value* version = params.find("version"); version != nullptr && version->is_i64()) {
    stored.version = version->as_i64();
  }
  if (const json::Value* list = params.find("diagnostics"); list != nullptr && list->is_array()) {
    const auto& all = *list->as_array();
    // Keeps the first kMaxDiagnosticsPerDocument entries and drops the rest, which bounds both the
    // store and every record sent.
    stored.diagnostics.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(
                                                              std::min(all.size(), kMaxDiagnosticsPerDocument)));
  }
  stored.relative_path = published_relative_path(uri, root_);

  std::vector<std::string> targets;
  bool known = false;
  {
    auto open = documents.lock();
    if (auto found = open->find(uri); found != open->end()) {
      known = true;
      // With the document open at version 5, a set for version 4 is dropped and one for 5 is kept.
      // A set without a version cannot be judged and is accepted.
      if (stored.version && *stored.version < found->second.version) return;  // stale
      stored.language_id = found->second.language_id;
      targets.assign(found->second.sessions.begin(), found->second.sessions.end());
    }
  }
  // A document that is not open has no sessions of its own, so every session in the language map
  // is told. The language is the first one found among those sessions, or the server id when there
  // is none.
  if (!known) {
    auto served = session_languages.lock();
    for (const auto& [session_id, languages] : *served) {
      if (stored.language_id.empty() && !languages.empty()) stored.language_id = *languages.begin();
      targets.push_back(session_id);
    }
    if (stored.language_id.empty()) stored.language_id = server_id_;
  }
  // Copied because the next line moves `stored` away while the loop still needs its fields. The
  // store's lock lasts just for that statement.
  StoredDiagnostics published = stored;
  diagnostics.lock()->store(uri, std::move(stored));
  for (const auto& session_id : targets) {
    LanguageServiceDiagnostics record;
    record.session_id = session_id;
    record.language_id = published.language_id;
    record.workspace_path = root_text_;
    record.server_id = server_id_;
    std::optional<std::string> session_uri;
    if (published.relative_path) session_uri = session_document_uri(session_id, *published.relative_path);
    // Falls back to the server's own URI when there is no relative path or no session URI can be
    // made from it.
    record.uri = session_uri.value_or(uri);
    record.relative_path = published.relative_path;
    record.version = published.version;
    record.diagnostics = published.diagnostics;
    sinks_.diagnostics(record);
  }
}

}  // namespace qz::language_services
