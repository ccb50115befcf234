/*
 * Carries the language-service commands from checked arguments to messages on a language server. A
 * server is keyed by workspace root text and server id, so sessions on one root share it, and its
 * document table records which sessions have a file open. Opening, changing and forwarding take
 * the worktree lifecycle lock first and the key's lifecycle mutex second; closing and cancelling
 * take the key's mutex alone. After a close, a cancel or an answered request an idle check may
 * shut the server down, and the key's mutex entry then goes too. Invalid input and failed sends
 * come back as error text, while a server that cannot be used is an ordinary status.
 */
#include "language_services/language_service_flows.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "agents/session_tables/live_sessions.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/white_space.hpp"
#include "language_services/document_paths.hpp"
#include "language_services/request_uris.hpp"
#include "merge_integration/repository_mutation_guard.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::language_services {
namespace {

// Compared with the token's size as received, padding included: 256 bytes pass and 257 are
// refused. These are bytes, so a non-ASCII character in UTF-8 uses up more than one.
constexpr std::size_t kMaxRequestTokenBytes = 256;

// Names are matched whole and with their case. The count is written out, so a new name means
// raising it too: a count that is too small does not compile, while one that is too large leaves
// empty entries at the end, and those would match an empty method name.
constexpr std::array<std::string_view, 29> kAllowedMethods = {
    "textDocument/hover",
    "textDocument/completion",
    "textDocument/signatureHelp",
    "textDocument/definition",
    "textDocument/declaration",
    "textDocument/typeDefinition",
    "textDocument/implementation",
    "textDocument/references",
    "textDocument/documentHighlight",
    "textDocument/documentSymbol",
    "textDocument/foldingRange",
    "textDocument/selectionRange",
    "textDocument/formatting",
    "textDocument/rangeFormatting",
    "textDocument/prepareRename",
    "textDocument/rename",
    "textDocument/codeAction",
    "textDocument/codeLens",
    "textDocument/inlayHint",
    "textDocument/linkedEditingRange",
    "textDocument/semanticTokens/full",
    "textDocument/semanticTokens/range",
    "textDocument/prepareCallHierarchy",
    "textDocument/prepareTypeHierarchy",
    "callHierarchy/incomingCalls",
    "callHierarchy/outgoingCalls",
    "typeHierarchy/supertypes",
    "typeHierarchy/subtypes",
    "workspace/symbol",
};

// A held lifecycle mutex of one server key, released (and its entry dropped
// when nobody else wants it) on every path.
class HeldLifecycle {
 public:
  // Takes a guard that already holds the mutex; the constructor locks nothing itself. The manager
  // is kept by reference and must outlive this object.
  HeldLifecycle(LanguageServiceManager& manager, ServerKey key, std::shared_ptr<sync::AsyncMutex> lock,
                sync::AsyncMutex::Guard held)
      : manager_(manager), key_(std::move(key)), lock_(std::move(lock)), held_(std::move(held)) {}
  // Moving empties the source's `lock_`, and the destructor tests for that, so a moved-from object
  // does not drop the table entry that the new holder still relies on.
  HeldLifecycle(HeldLifecycle&&) noexcept = default;
  HeldLifecycle& operator=(HeldLifecycle&&) = delete;
  // The mutex is unlocked before the manager is asked to drop the entry. Dropping is the default
  // outcome, so a path that leaves a server running has to call keep_entry() first.
  ~HeldLifecycle() {
    held_.unlock();
    if (lock_ && drop_entry_) manager_.release_lifecycle_lock(key_, lock_);
  }
  // Keeps the table's entry after the release (a server still runs for the key).
  void keep_entry() { drop_entry_ = false; }

 private:
  LanguageServiceManager& manager_;
  ServerKey key_;
  // Shares ownership of the mutex that `held_` has locked. Declared before `held_`, it is
  // destroyed after it, so the mutex outlives its guard.
  std::shared_ptr<sync::AsyncMutex> lock_;
  sync::AsyncMutex::Guard held_;
  // Starts as true so that early returns and failures, where no server was started, leave no
  // unused entry behind.
  bool drop_entry_ = true;
};

// Fetches the key's mutex from the manager, waits for it without blocking the thread, and hands
// mutex and guard over together. The returned optional is always filled, so callers use `->` on it
// without a test.
boost::asio::awaitable<std::optional<HeldLifecycle>> hold_lifecycle(LanguageServiceManager& manager,
                                                                    const ServerKey& key) {
  auto lock = manager.lifecycle_lock(key);
  auto held = co_await lock->lock();
  co_return std::optional<HeldLifecycle>(std::in_place, manager, key, std::move(lock), std::move(held));
}

// The request's document, checked: its workspace and `file` URI.
struct ResolvedDocument {
  SessionWorkspace workspace;
  std::string uri;
};

// The document's `file` URI after the path checks. Blocking.
Result<std::string, std::string> checked_document_uri(const std::string& relative_path,
                                                      const SessionWorkspace& workspace) {
  // The text of the path is validated before the file system is consulted, and only the validated
  // form is joined to the workspace root. A failure at either step returns at once with that
  // step's message.
  QZ_TRY(auto relative, validate_relative_document_path(relative_path));
  QZ_TRY(auto document, resolve_document_in_workspace(workspace.root, relative));
  auto uri = document_file_uri(document);
  if (!uri) return fail(uri.error().display());
  return std::move(*uri);
}

// The workspace and the document checks. Blocking. With a database, a
// workspace that an active supervised merge-integration run owns is refused
// between the two.
Result<ResolvedDocument, std::string> check_document(const SessionDirectory& session, const std::string& relative_path,
                                                     storage::Database* guarded = nullptr) {
  // The ownership check needs the root text found here, and it comes before the document is
  // resolved, so an owned workspace is reported as such even when the path is bad as well. Callers
  // that pass no database skip it, as closing a document and reading diagnostics do.
  QZ_TRY(auto workspace, workspace_of_directory(session.session_id, session.directory));
  if (guarded != nullptr) QZ_TRY_VOID(merge_integration::guard_repository_mutation(*guarded, workspace.root_text));
  QZ_TRY(auto uri, checked_document_uri(relative_path, workspace));
  return ResolvedDocument{std::move(workspace), std::move(uri)};
}

// The workspace and the document checks share one trip to the blocking pool.
boost::asio::awaitable<Result<ResolvedDocument, std::string>> resolve_document(agents::LiveSessions& live_sessions,
                                                                               const std::string& session_id,
                                                                               const std::string& relative_path,
                                                                               SessionIdLookup lookup,
                                                                               storage::Database* guarded = nullptr) {
  // The session is looked up before the hand-off, so an unknown session costs no pool trip. The
  // closure owns copies of the session record and the path; `guarded` is a bare pointer, so the
  // database must live until the task is done.
  QZ_CO_TRY(auto session, find_session_directory(live_sessions, session_id, lookup));
  auto check = [session = std::move(session), relative_path, guarded] {
    return check_document(session, relative_path, guarded);
  };
  // Two results are nested here: the outer one fails when the pool task itself failed and gets a
  // prefix, the inner one carries the outcome of the checks and is passed on unchanged.
  auto checked = co_await rt::run_blocking(std::move(check));
  if (!checked) co_return fail("Workspace validation task failed: " + checked.error().display());
  co_return std::move(*checked);
}

// The checked document under the worktree lifecycle lock.
struct LockedDocument {
  // Owning this object means holding the worktree lock. The callers keep it as a local for the
  // whole command, and their references to the workspace and URI point into it.
  worktree::WorktreeLifecycleGuard guard;
  ResolvedDocument document;
};

// The worktree lifecycle lock, then the workspace, ownership and document checks. A free gate is
// taken on the blocking pool together with the checks, one trip there
// instead of two (each costs a thread hand-off both ways, which dominated
// what a request adds to the server's own time); a busy one is waited for.
boost::asio::awaitable<Result<LockedDocument, std::string>> lock_and_resolve_document(
    agents::LiveSessions& live_sessions, const worktree::WorkspaceWriteGate& write_gate, const std::string& session_id,
    const std::string& relative_path) {
  const std::shared_ptr<sync::AsyncMutex>& lifecycle_gate = write_gate.lifecycle_gate();
  storage::Database* database = &write_gate.database();
  // Returns nothing when the gate is busy, an error when locking or a check failed, and the locked
  // document otherwise. On a failed check the guard in `taken` is destroyed on the way out, so the
  // lock is not kept by a command that has been refused.
  auto at_once = [&live_sessions, gate = lifecycle_gate, opener = worktree::default_lifecycle_lock_opener(), database,
                  session_id, relative_path]() -> std::optional<Result<LockedDocument, std::string>> {
    auto taken = worktree::try_worktree_lifecycle_lock_blocking(gate, opener);
    if (!taken) return std::nullopt;
    if (!*taken) return Result<LockedDocument, std::string>(fail(std::move(*taken).error()));
    auto session = find_session_directory(live_sessions, session_id, SessionIdLookup::kAsGiven);
    if (!session) return Result<LockedDocument, std::string>(fail(std::move(session).error()));
    auto checked = check_document(*session, relative_path, database);
    if (!checked) return Result<LockedDocument, std::string>(fail(std::move(checked).error()));
    return Result<LockedDocument, std::string>(LockedDocument{std::move(**taken), std::move(*checked)});
  };
  auto tried = co_await rt::run_blocking(std::move(at_once));
  // Three layers are peeled off in turn: a failed pool task, then an empty optional for a busy
  // gate, then the finished result, good or bad. Only the busy case goes on to the waiting path
  // below.
  if (!tried) co_return fail("Worktree lifecycle lock task failed: " + tried.error().display());
  if (*tried) co_return std::move(**tried);
  // Waiting happens in the coroutine, so a busy gate does not occupy a pool thread. The session
  // and the checks are resolved only once the lock is held, because the state may have changed
  // during the wait.
  auto guard = co_await worktree::acquire_worktree_lifecycle_lock(lifecycle_gate);
  if (!guard) co_return fail(std::move(guard).error());
  auto resolved = co_await resolve_document(live_sessions, session_id, relative_path, SessionIdLookup::kAsGiven, database);
  if (!resolved) co_return fail(std::move(resolved).error());
  co_return LockedDocument{std::move(*guard), std::move(*resolved)};
}

// Gives a version above the stored one, or the requested one if that is higher still: with 7
// stored, a request for 3 gives 8 and a request for 12 gives 12. At the largest 64-bit value it
// stays put, since adding one would overflow a signed integer.
std::int64_t next_version(std::int64_t requested, std::int64_t stored) {
  const std::int64_t following = stored == std::numeric_limits<std::int64_t>::max() ? stored : stored + 1;
  return std::max(requested, following);
}

// Sends the document's full text: "textDocument/didOpen" when the server
// does not have it open, "textDocument/didChange" (never going back in
// version) when it does.
boost::asio::awaitable<Result<void, LanguageServiceError>> sync_document(LanguageServerClient& client,
                                                                         const std::string& session_id,
                                                                         const std::string& uri,
                                                                         const DocumentOpenRequest& request,
                                                                         std::chrono::milliseconds limit) {
  // Method and parameters are built inside the inner block, under the table's lock, and sent after
  // it. This keeps the lock from being held across a suspension, while the message still matches
  // the entry just written.
  json::Object params;
  std::string method;
  {
    auto documents = client.documents.lock();
    auto found = documents->find(uri);
    if (found == documents->end()) {
      // A document's versions start at 1: an open below that is sent as 1.
      const std::int64_t opened = std::max<std::int64_t>(request.version, 1);
      // The entry stores the version actually sent, so the next change counts on from there: an
      // open with version 0 is stored as 1, and a change that again asks for 0 goes out as 2.
      documents->emplace(uri, DocumentEntry{request.language_id, {session_id}, opened});
      method = "textDocument/didOpen";
      params.insert_or_assign("textDocument", json::Object{{"uri", uri},
                                                           {"languageId", request.language_id},
                                                           {"version", opened},
                                                           {"text", request.text}});
    } else {
      DocumentEntry& entry = found->second;
      // A session that opens a file already open here joins the set and causes a change, not a
      // second open. The set ignores repeats, so one close per session is enough however often
      // that session sent its text.
      entry.sessions.insert(session_id);
      entry.language_id = request.language_id;
      entry.version = next_version(request.version, entry.version);
      method = "textDocument/didChange";
      params.insert_or_assign("textDocument", json::Object{{"uri", uri}, {"version", entry.version}});
      // A change entry with `text` and no range replaces the whole document under the Language
      // Server Protocol, so no edit positions have to be worked out.
      params.insert_or_assign("contentChanges", json::Array{json::Object{{"text", request.text}}});
    }
  }
  co_return co_await client.send_notification(std::move(method), std::move(params), limit);
}

// Shared body of opening and changing. The language id is checked before any lock is taken; then
// come the worktree lock, the server choice, the key's mutex, the start or reuse of the server,
// and finally the text. Locals are destroyed in reverse, so the key's mutex is released before the
// worktree lock.
boost::asio::awaitable<Result<LanguageServiceStatus, std::string>> synchronise_document(
    agents::LiveSessions& live_sessions, const worktree::WorkspaceWriteGate& gate,
    LanguageServiceManager& manager, LanguageServiceSinks sinks, DocumentOpenRequest request) {
  QZ_CO_TRY_VOID(validate_language_id(request.language_id));
  auto locked =
      co_await lock_and_resolve_document(live_sessions, gate, request.session_id, request.relative_path);
  if (!locked) co_return fail(std::move(locked).error());
  const ResolvedDocument& resolved = locked->document;
  const SessionWorkspace& workspace = resolved.workspace;
  const ServerSpec* spec = manager.server_spec_for_language(request.language_id);
  // Having no server for a language is a normal answer, not an error, and it is given before a key
  // or its mutex exists.
  if (spec == nullptr) {
    co_return unavailable_status(workspace.session_id, workspace.root_text, request.language_id, std::nullopt,
                                 kNoServerConfigured);
  }
  const ServerKey key{workspace.root_text, spec->id};
  auto lifecycle = co_await hold_lifecycle(manager, key);
  auto outcome = co_await manager.get_or_start(key, *spec, workspace, request.language_id, sinks);
  // Without a client nothing runs for this key, so returning here lets the holder drop the mutex
  // entry. Once there is a client the entry is kept, even if sending the text then fails.
  if (!outcome.client) co_return std::move(outcome.status);
  lifecycle->keep_entry();
  auto sent = co_await sync_document(*outcome.client, workspace.session_id, resolved.uri, request,
                                     manager.timings().request);
  if (!sent) co_return fail(sent.error().display());
  co_return std::move(outcome.status);
}

}  // namespace

// Compares whole names, so a longer name that merely begins with an allowed one is refused.
bool is_allowed_language_method(std::string_view method) {
  return std::ranges::find(kAllowedMethods, method) != kAllowedMethods.end();
}

// The path's text is checked at once, which spares a pool trip for a malformed path. The task
// repeats that check because it shares its body with the other flows, and it works on its own
// copies of the path and workspace.
boost::asio::awaitable<Result<std::string, std::string>> validate_session_document(std::string relative_path,
                                                                                    const SessionWorkspace& workspace) {
  QZ_CO_TRY_VOID(validate_relative_document_path(relative_path));
  auto check = [relative_path = std::move(relative_path), workspace] {
    return checked_document_uri(relative_path, workspace);
  };
  auto checked = co_await rt::run_blocking(std::move(check));
  if (!checked) co_return fail("Document validation task failed: " + checked.error().display());
  co_return std::move(*checked);
}

// Runs in three stages: validate and lock, send under the key's mutex, then await the answer with
// that mutex free and take it again for the idle check. Token and method are checked before any
// lock, so a refused request neither waits nor starts a server.
boost::asio::awaitable<Result<LanguageServiceRequestResult, std::string>> forward_language_request(
    agents::LiveSessions& live_sessions, const worktree::WorkspaceWriteGate& gate,
    LanguageServiceManager& manager, LanguageServiceSinks sinks, SemanticRequest request) {
  QZ_CO_TRY_VOID(validate_language_id(request.language_id));
  // Trimming serves only to detect a blank token. The token is registered untrimmed, and a cancel
  // has to name it in exactly the same form.
  if (trim_white_space(request.request_token).empty() || request.request_token.size() > kMaxRequestTokenBytes) {
    co_return fail(std::string("Language service request token is invalid"));
  }
  if (!is_allowed_language_method(request.method)) {
    co_return fail("Language service method is not allowed: " + request.method);
  }
  auto locked =
      co_await lock_and_resolve_document(live_sessions, gate, request.session_id, request.relative_path);
  if (!locked) co_return fail(std::move(locked).error());
  const ResolvedDocument& resolved = locked->document;
  const SessionWorkspace& workspace = resolved.workspace;
  const std::string& session_id = workspace.session_id;
  json::Value params = std::move(request.params);
  // URIs supplied in the parameters are rewritten before the checked document's own URI is put in.
  // That second step is for `textDocument/` methods only; `workspace/symbol` or
  // `callHierarchy/incomingCalls`, for example, go without it.
  QZ_CO_TRY_VOID(rewrite_param_uris(params, workspace, session_id));
  if (request.method.starts_with("textDocument/")) QZ_CO_TRY_VOID(inject_text_document_uri(params, resolved.uri));

  const ServerSpec* spec = manager.server_spec_for_language(request.language_id);
  if (spec == nullptr) {
    co_return LanguageServiceRequestResult{
        unavailable_status(session_id, workspace.root_text, request.language_id, std::nullopt, kNoServerConfigured)};
  }
  const ServerKey key{workspace.root_text, spec->id};
  // These live outside the block below because they are needed after the key's mutex is released.
  // Releasing it before the wait lets a close or cancel for the same server proceed while the
  // answer is pending.
  std::optional<SentRequest> sent;
  std::shared_ptr<LanguageServerClient> client;
  LanguageServiceStatus status;
  {
    auto lifecycle = co_await hold_lifecycle(manager, key);
    auto outcome = co_await manager.get_or_start(key, *spec, workspace, request.language_id, sinks);
    // The status alone is returned, with no result value, and the mutex entry is dropped since no
    // server came up.
    if (!outcome.client) co_return LanguageServiceRequestResult{std::move(outcome.status)};
    client = std::move(outcome.client);
    status = std::move(outcome.status);
    // A newer request under the same token supersedes the older one.
    if (auto older = manager.take_registration(session_id, request.request_token)) {
      (void)older->client->cancel_request(older->request_id);
    }
    // Taken after the server is up, so a slow start does not eat into the time for sending. The
    // wait for the answer later gets the same limit afresh.
    const auto deadline = std::chrono::steady_clock::now() + manager.timings().request;
    auto queued = co_await client->send_request(request.method, std::move(params), deadline);
    if (!queued) {
      // A server started just for this request may have nothing else to do when sending fails, so
      // it is shut down if idle. The request was not registered yet, so there is no registration
      // to undo.
      if (auto reaped = manager.reap_if_idle(key, client)) {
        co_await reaped->shutdown();
      } else {
        lifecycle->keep_entry();
      }
      co_return fail(queued.error().display());
    }
    // Done before the key's mutex is released. The registration carries the key and the client, so
    // a cancel can reach this server from the session id and token alone.
    manager.register_request(session_id, request.request_token, RequestRegistration{key, client, queued->id});
    sent = std::move(*queued);
    lifecycle->keep_entry();
  }
  // The worktree lifecycle lock (in `locked`) stays held while the answer is
  // awaited, until the command ends: requests run one after another, and
  // worktree work waits for them.
  const std::int64_t request_id = sent->id;
  // `sent` is moved away here, which is why its id was copied out first: finish_registration still
  // needs it.
  auto answer = co_await client->await_response(std::move(*sent), manager.timings().request);
  // Runs before the answer is examined, so an error or a cancellation clears the registration just
  // as a success does.
  manager.finish_registration(session_id, request.request_token, request_id);

  bool stopped = false;
  {
    // The mutex was free during the wait, so whether the server is still needed has to be decided
    // again under it. Shutdown is awaited while it is held, which keeps a new start for this key
    // from overlapping the stop.
    auto lifecycle = co_await hold_lifecycle(manager, key);
    if (auto reaped = manager.reap_if_idle(key, client)) {
      co_await reaped->shutdown();
      stopped = true;
    } else {
      lifecycle->keep_entry();
    }
  }
  // The status was taken when the server was obtained, so it is corrected to stopped before it is
  // emitted and returned. This happens whether the request succeeded or failed, and a result that
  // did arrive is still delivered.
  if (stopped) {
    status.state = LanguageServiceState::kStopped;
    status.message = kStoppedIdle;
    sinks.status(status);
  }
  if (!answer) {
    // A cancellation gets a fixed text of its own, so the interface can tell it from a server
    // failure or a timeout.
    if (answer.error().kind == LanguageServiceErrorKind::kCancelled) {
      co_return fail(std::string("Language service request cancelled"));
    }
    co_return fail(answer.error().display());
  }
  json::Value result = std::move(*answer);
  // A few metadata reads per URI: cheaper here than a trip to the blocking pool.
  map_result_uris(result, workspace.root, session_id);
  co_return LanguageServiceRequestResult{std::move(status), std::move(result)};
}

// Answers without starting a server or taking either lifecycle lock. A live client means running;
// otherwise the executable is probed on the blocking pool, giving stopped when it is found and
// unavailable when it is not.
boost::asio::awaitable<Result<LanguageServiceStatus, std::string>> language_service_status_of(
    agents::LiveSessions& live_sessions, LanguageServiceManager& manager, std::string session_id,
    std::string language_id) {
  QZ_CO_TRY_VOID(validate_language_id(language_id));
  auto workspace = co_await resolve_session_workspace(live_sessions, session_id, SessionIdLookup::kTrimmed);
  if (!workspace) co_return fail(std::move(workspace).error());
  const ServerSpec* spec = manager.server_spec_for_language(language_id);
  if (spec == nullptr) {
    co_return unavailable_status(workspace->session_id, workspace->root_text, language_id, std::nullopt,
                                 kNoServerConfigured);
  }
  if (manager.live_client(ServerKey{workspace->root_text, spec->id})) {
    co_return server_status(workspace->session_id, workspace->root_text, language_id, spec->id,
                            LanguageServiceState::kRunning);
  }
  auto probe = [&manager, spec] { return manager.probe_executable(*spec); };
  auto probed = co_await rt::run_blocking(std::move(probe));
  // A probe task that failed is treated like a missing executable. The status then names the
  // server id, unlike the case above where no server is configured.
  if (probed && *probed) {
    co_return server_status(workspace->session_id, workspace->root_text, language_id, spec->id,
                            LanguageServiceState::kStopped, std::string(kInstalledNotRunning));
  }
  co_return unavailable_status(workspace->session_id, workspace->root_text, language_id, spec->id,
                               kNoExecutableFound);
}

boost::asio::awaitable<Result<LanguageServiceStatus, std::string>> open_document(
    agents::LiveSessions& live_sessions, const worktree::WorkspaceWriteGate& gate,
    LanguageServiceManager& manager, LanguageServiceSinks sinks, DocumentOpenRequest request) {
  // Same path as change_document: the server's document table, not the command's name, decides
  // between open and change. A repeated open therefore sends a change, and a change for a file
  // that is not open opens it.
  co_return co_await synchronise_document(live_sessions, gate, manager, std::move(sinks),
                                          std::move(request));
}

boost::asio::awaitable<Result<LanguageServiceStatus, std::string>> change_document(
    agents::LiveSessions& live_sessions, const worktree::WorkspaceWriteGate& gate,
    LanguageServiceManager& manager, LanguageServiceSinks sinks, DocumentOpenRequest request) {
  co_return co_await synchronise_document(live_sessions, gate, manager, std::move(sinks),
                                          std::move(request));
}

// Takes neither the worktree lock nor the merge-run ownership check, so a document can be closed
// while those hold up other commands. The path must still pass the document checks, because the
// resulting URI is the key into the server's tables.
boost::asio::awaitable<Result<LanguageServiceStatus, std::string>> close_document(agents::LiveSessions& live_sessions,
                                                                                 LanguageServiceManager& manager,
                                                                                 DocumentCloseRequest request) {
  QZ_CO_TRY_VOID(validate_language_id(request.language_id));
  auto resolved = co_await resolve_document(live_sessions, request.session_id, request.relative_path, SessionIdLookup::kTrimmed);
  if (!resolved) co_return fail(std::move(resolved).error());
  const SessionWorkspace& workspace = resolved->workspace;
  const ServerSpec* spec = manager.server_spec_for_language(request.language_id);
  if (spec == nullptr) {
    co_return unavailable_status(workspace.session_id, workspace.root_text, request.language_id, std::nullopt,
                                 kNoServerConfigured);
  }
  auto status_of = [&](LanguageServiceState state_now, std::optional<std::string> message = std::nullopt) {
    return server_status(workspace.session_id, workspace.root_text, request.language_id, spec->id, state_now,
                         std::move(message));
  };
  const ServerKey key{workspace.root_text, spec->id};
  auto lifecycle = co_await hold_lifecycle(manager, key);
  auto client = manager.live_client(key);
  // No live server means there is nothing to tell, and the unused mutex entry is dropped on
  // return.
  if (!client) co_return status_of(LanguageServiceState::kStopped);
  bool closed = false;
  {
    auto documents = client->documents.lock();
    if (auto found = documents->find(resolved->uri); found != documents->end()) {
      // The server hears of the close only when the last session lets go. With two sessions on one
      // file, the first close leaves one in the set and sends nothing; the second empties it and
      // leads to `didClose`. A file that is not in the table is passed over without an error.
      found->second.sessions.erase(workspace.session_id);
      if (found->second.sessions.empty()) {
        documents->erase(found);
        closed = true;
      }
    }
  }
  if (closed) {
    // Stored diagnostics go with the document, so a later query does not return results for a file
    // no session has open.
    client->diagnostics.lock()->erase(resolved->uri);
    json::Object params{{"textDocument", json::Object{{"uri", resolved->uri}}}};
    auto sent = co_await client->send_notification("textDocument/didClose", std::move(params),
                                                   manager.timings().request);
    if (!sent) {
      lifecycle->keep_entry();
      co_return fail(sent.error().display());
    }
  }
  // Checked even when no document was removed just now, so a close can also stop a server that had
  // already fallen idle.
  if (auto reaped = manager.reap_if_idle(key, client)) {
    co_await reaped->shutdown();
    co_return status_of(LanguageServiceState::kStopped, std::string(kStoppedLastDocument));
  }
  lifecycle->keep_entry();
  co_return status_of(LanguageServiceState::kRunning);
}

// Reads what the server last published; it neither starts a server nor asks one. An empty optional
// covers no configured server, no live client and no stored entry alike, while a bad session or
// path is an error.
boost::asio::awaitable<Result<std::optional<LanguageServiceDiagnostics>, std::string>> document_diagnostics(
    agents::LiveSessions& live_sessions, LanguageServiceManager& manager, std::string session_id,
    std::string relative_path, std::string language_id) {
  QZ_CO_TRY_VOID(validate_language_id(language_id));
  auto resolved = co_await resolve_document(live_sessions, session_id, relative_path, SessionIdLookup::kTrimmed);
  if (!resolved) co_return fail(std::move(resolved).error());
  const SessionWorkspace& workspace = resolved->workspace;
  const ServerSpec* spec = manager.server_spec_for_language(language_id);
  if (spec == nullptr) co_return std::optional<LanguageServiceDiagnostics>();
  auto client = manager.live_client(ServerKey{workspace.root_text, spec->id});
  if (!client) co_return std::optional<LanguageServiceDiagnostics>();
  // The entry is copied out under the lock and the record is built from the copy, so the store is
  // locked only for the look-up and its own entry stays intact.
  std::optional<StoredDiagnostics> stored;
  {
    auto store = client->diagnostics.lock();
    if (auto found = store->entries.find(resolved->uri); found != store->entries.end()) stored = found->second;
  }
  if (!stored) co_return std::optional<LanguageServiceDiagnostics>();
  LanguageServiceDiagnostics record;
  record.session_id = workspace.session_id;
  record.language_id = stored->language_id;
  record.workspace_path = client->root_text();
  record.server_id = client->server_id();
  std::optional<std::string> session_uri;
  // With a stored relative path the record uses the session's form of the URI; without one it
  // falls back to the checked `file` URI.
  if (stored->relative_path) session_uri = session_document_uri(workspace.session_id, *stored->relative_path);
  record.uri = session_uri.value_or(resolved->uri);
  record.relative_path = stored->relative_path;
  record.version = stored->version;
  record.diagnostics = std::move(stored->diagnostics);
  co_return std::optional<LanguageServiceDiagnostics>(std::move(record));
}

boost::asio::awaitable<Result<bool, std::string>> cancel_language_request(LanguageServiceManager& manager,
                                                                          CancelRequest request) {
  if (trim_white_space(request.session_id).empty() || trim_white_space(request.request_token).empty()) {
    co_return fail(std::string("Language service cancellation request is invalid"));
  }
  // The pair exactly as received: a padded id names no registration.
  auto registration = manager.take_registration(request.session_id, request.request_token);
  if (!registration) co_return false;
  // The cancel is sent before waiting for the key's mutex, so another command busy with that
  // server does not delay it. The value is kept for the return because the idle check comes in
  // between.
  const bool was_pending = registration->client->cancel_request(registration->request_id);
  auto lifecycle = co_await hold_lifecycle(manager, registration->key);
  if (auto reaped = manager.reap_if_idle(registration->key, registration->client)) {
    co_await reaped->shutdown();
  } else {
    lifecycle->keep_entry();
  }
  co_return was_pending;
}

boost::asio::awaitable<Result<void, std::string>> shutdown_session_language_services(LanguageServiceManager& manager,
                                                                                     std::string session_id) {
  // Trimming only rejects a blank id here; the manager receives the text unchanged.
  if (trim_white_space(session_id).empty()) co_return fail(std::string("Session id is required"));
  // The id as received, as the cancel command takes it: a padded id names no session.
  co_await manager.shutdown_session(std::move(session_id));
  co_return Result<void, std::string>{};
}

}  // namespace qz::language_services
