/*
 * Starts, shares and stops language-server processes, and tracks the requests forwarded to them.
 * With a key's lifecycle mutex held, get_or_start answers with the live client or goes through the
 * start lock and the spawn gate into start_server, which probes, launches and enters the new
 * client in the server table. A registration against that client keeps it from being reaped as
 * idle. The teardown paths take registrations out and cancel them first, then remove a client from
 * the server table before shutting it down, so that lookups no longer hand out a server that is
 * going away.
 */
#include "language_services/language_service_manager.hpp"

#include <boost/asio/this_coro.hpp>

#include "core/runtime/blocking_pool.hpp"
#include "core/sync/join_handle.hpp"
#include "language_services/server_start.hpp"

namespace qz::language_services {
namespace {

// Runs every awaitable at once and completes when all have.
boost::asio::awaitable<void> run_concurrently(std::vector<boost::asio::awaitable<void>> jobs) {
  auto executor = co_await boost::asio::this_coro::executor;
  std::vector<sync::JoinHandle<void>> handles;
  handles.reserve(jobs.size());
  // All jobs are spawned before the first join, so they overlap: the whole wait is about as long
  // as the slowest job, not the sum of them.
  for (auto& job : jobs) handles.push_back(rt::spawn(executor, std::move(job)));
  // A job that panicked has ended too; its panic was reported when it happened.
  for (auto& handle : handles) (void)co_await handle.join();
}

// Takes the pointer by value so that the coroutine's own frame keeps the client alive until the
// shutdown has finished.
boost::asio::awaitable<void> shut_down(std::shared_ptr<LanguageServerClient> client) { co_await client->shutdown(); }

// Whether `path` is `base` or lies beneath it, component by component.
bool is_within(const std::string& path, const std::string& base) {
  // A shared prefix is not enough: for base "/work/app", the path "/work/app2" passes this test
  // but has '2' where a '/' must follow, so it is outside. A base such as "/" already ends in the
  // separator, so the next character need not be one.
  if (!path.starts_with(base)) return false;
  return path.size() == base.size() || base.ends_with('/') || path[base.size()] == '/';
}

}  // namespace

LanguageServiceManager::LanguageServiceManager()
    : LanguageServiceManager(builtin_server_table(), search_path_probe()) {}

LanguageServiceManager::LanguageServiceManager(ServerTable table, ExecutableProbe probe, LanguageClientTimings timings)
    : table_(std::move(table)), probe_(std::move(probe)), timings_(timings) {}

const ServerSpec* LanguageServiceManager::server_spec_for_language(std::string_view language_id) const {
  return find_server_spec(table_, language_id);
}

std::optional<ResolvedServerCommand> LanguageServiceManager::probe_executable(const ServerSpec& spec) const {
  return probe_(spec);
}

std::shared_ptr<LanguageServerClient> LanguageServiceManager::live_client(const ServerKey& key) {
  auto servers = servers_.lock();
  auto found = servers->find(key);
  // The caller gets its own reference, so the client survives a removal from the table after this
  // lock is gone.
  if (found == servers->end() || !found->second->alive()) return nullptr;
  return found->second;
}

std::shared_ptr<sync::AsyncMutex> LanguageServiceManager::lifecycle_lock(const ServerKey& key) {
  auto locks = lifecycle_locks_.lock();
  auto& entry = (*locks)[key];
  // operator[] leaves a null pointer for a new key. Filling it under the same table lock means two
  // tasks asking at once share one mutex.
  if (!entry) entry = std::make_shared<sync::AsyncMutex>();
  return entry;
}

void LanguageServiceManager::release_lifecycle_lock(const ServerKey& key,
                                                    const std::shared_ptr<sync::AsyncMutex>& lock) {
  auto locks = lifecycle_locks_.lock();
  auto found = locks->find(key);
  // Two references are the table's and the caller's own; a third belongs to another task that
  // fetched the mutex to hold or await it. Erasing then would let a later caller create a second
  // mutex for the same key. The count is read under the table lock, so lifecycle_lock cannot hand
  // out a new copy in between.
  if (found != locks->end() && found->second == lock && lock.use_count() == 2) locks->erase(found);
}

std::shared_ptr<LanguageServerClient> LanguageServiceManager::reap_if_idle(
    const ServerKey& key, const std::shared_ptr<LanguageServerClient>& client) {
  if (client->open_document_count() != 0) return nullptr;
  {
    // The registry is keyed by session and token, so finding a client in it takes a full scan. Its
    // lock ends with this block, before the server table is locked: the two are never held
    // together.
    auto registry = request_registry_.lock();
    for (const auto& [pair, registration] : *registry) {
      if (registration.client == client) return nullptr;
    }
  }
  auto servers = servers_.lock();
  auto found = servers->find(key);
  // The pointer is compared, not just the key, so a newer client under the same key is left alone.
  if (found == servers->end() || found->second != client) return nullptr;
  servers->erase(found);
  return client;
}

std::shared_ptr<sync::AsyncMutex> LanguageServiceManager::start_lock(const ServerKey& key) {
  auto locks = start_locks_.lock();
  auto& entry = (*locks)[key];
  if (!entry) entry = std::make_shared<sync::AsyncMutex>();
  return entry;
}

void LanguageServiceManager::release_start_lock(const ServerKey& key) { start_locks_.lock()->erase(key); }

boost::asio::awaitable<GetOrStartOutcome> LanguageServiceManager::get_or_start(const ServerKey& key,
                                                                               const ServerSpec& spec,
                                                                               const SessionWorkspace& workspace,
                                                                               const std::string& language_id,
                                                                               const LanguageServiceSinks& sinks) {
  const auto& session_id = workspace.session_id;
  // No server id is given here, while the same refusal in start_server names the spec.
  if (!accepting()) {
    co_return GetOrStartOutcome{
        unavailable_status(session_id, workspace.root_text, language_id, std::nullopt, kLanguageServicesShuttingDown)};
  }
  // The fast path for a shared server: the session's language is added to the client and neither
  // lock is taken. No status goes through the sinks, since nothing changed.
  if (auto client = live_client(key)) {
    client->add_session_language(session_id, language_id);
    co_return GetOrStartOutcome{
        server_status(session_id, workspace.root_text, language_id, spec.id, LanguageServiceState::kRunning), client};
  }
  auto lock = start_lock(key);
  auto held = co_await lock->lock();
  // One gate for all keys: starts run one at a time across the manager, so two starts for
  // different keys cannot both count three live servers and both go ahead.
  auto gate = co_await spawn_gate_.lock();
  auto outcome = co_await start_server(key, spec, workspace, language_id, sinks);
  gate.unlock();
  held.unlock();
  release_start_lock(key);
  co_return outcome;
}

boost::asio::awaitable<GetOrStartOutcome> LanguageServiceManager::start_server(const ServerKey& key,
                                                                               const ServerSpec& spec,
                                                                               const SessionWorkspace& workspace,
                                                                               const std::string& language_id,
                                                                               const LanguageServiceSinks& sinks) {
  const auto& session_id = workspace.session_id;
  const auto& root_text = workspace.root_text;
  // Both checks of get_or_start are made again, because the waits for the two locks may have been
  // long: the exit may have begun, or another task may have started this very server.
  if (!accepting()) {
    co_return GetOrStartOutcome{
        unavailable_status(session_id, root_text, language_id, spec.id, kLanguageServicesShuttingDown)};
  }
  if (auto client = live_client(key)) {
    client->add_session_language(session_id, language_id);
    co_return GetOrStartOutcome{
        server_status(session_id, root_text, language_id, spec.id, LanguageServiceState::kRunning), client};
  }
  std::size_t live = 0;
  {
    auto servers = servers_.lock();
    // Dead clients are swept out first so that they take up none of the four places: with four
    // entries of which one is dead, three are left and the start goes on.
    std::erase_if(*servers, [](const auto& entry) { return !entry.second->alive(); });
    live = servers->size();
  }
  if (live >= kMaxLanguageServers) {
    auto refused = unavailable_status(session_id, root_text, language_id, spec.id, kServerLimitInUse);
    sinks.status(refused);
    co_return GetOrStartOutcome{std::move(refused)};
  }
  // The interface shows the attempt from its first step: an uninstalled
  // server is a start that was tried and found nothing to run.
  sinks.status(server_status(session_id, root_text, language_id, spec.id, LanguageServiceState::kStarting));
  auto probe = [this, &spec] { return probe_executable(spec); };
  // The probe blocks, so it runs on the blocking pool and not on the executor. It borrows `spec`
  // and the manager, which is why the caller must keep the spec alive until this coroutine is
  // done.
  auto probed = co_await rt::run_blocking(std::move(probe));
  // Two layers are checked: the outer one is empty when the pool job itself failed, the inner one
  // when the probe found no executable. Both are reported the same way.
  if (!probed || !*probed) {
    auto refused = unavailable_status(session_id, root_text, language_id, spec.id, kNoExecutableFound);
    sinks.status(refused);
    co_return GetOrStartOutcome{std::move(refused)};
  }
  ServerStartRequest start{spec.id, workspace, language_id, std::move(**probed), sinks, timings_};
  auto started = co_await start_language_server(std::move(start));
  if (!started) {
    auto failed = server_status(session_id, root_text, language_id, spec.id, LanguageServiceState::kFailed,
                                started.error().display());
    sinks.status(failed);
    co_return GetOrStartOutcome{std::move(failed)};
  }
  auto client = std::move(*started);
  if (!accepting()) {
    // The exit began while this one started: it must not outlive the clean-up.
    co_await client->shutdown();
    co_return GetOrStartOutcome{
        unavailable_status(session_id, root_text, language_id, spec.id, kLanguageServicesShuttingDown)};
  }
  // Reached only after a successful start, so a refused or failed attempt leaves no entry behind
  // and the next call can try again.
  servers_.lock()->insert_or_assign(key, client);
  client->add_session_language(session_id, language_id);
  auto running = server_status(session_id, root_text, language_id, spec.id, LanguageServiceState::kRunning);
  sinks.status(running);
  co_return GetOrStartOutcome{std::move(running), std::move(client)};
}

std::optional<RequestRegistration> LanguageServiceManager::take_registration(const std::string& session_id,
                                                                             const std::string& token) {
  auto registry = request_registry_.lock();
  auto found = registry->find({session_id, token});
  if (found == registry->end()) return std::nullopt;
  // Moved out and erased under one lock, so of two callers with the same pair just one gets the
  // registration.
  RequestRegistration taken = std::move(found->second);
  registry->erase(found);
  return taken;
}

void LanguageServiceManager::register_request(const std::string& session_id, const std::string& token,
                                              RequestRegistration registration) {
  request_registry_.lock()->insert_or_assign({session_id, token}, std::move(registration));
}

void LanguageServiceManager::finish_registration(const std::string& session_id, const std::string& token,
                                                 std::int64_t request_id) {
  auto registry = request_registry_.lock();
  auto found = registry->find({session_id, token});
  // A token can be registered again before its first request ends. If id 7 was replaced by id 8,
  // the late finish for 7 finds 8 here and leaves it in place.
  if (found != registry->end() && found->second.request_id == request_id) registry->erase(found);
}

boost::asio::awaitable<void> LanguageServiceManager::shutdown_session(std::string session_id) {
  std::vector<RequestRegistration> cancelled;
  {
    // The session's registrations go first: reap_if_idle refuses to remove a client while one is
    // still in the table.
    auto registry = request_registry_.lock();
    for (auto it = registry->begin(); it != registry->end();) {
      if (it->first.first == session_id) {
        cancelled.push_back(std::move(it->second));
        it = registry->erase(it);
      } else {
        ++it;
      }
    }
  }
  // Cancelling happens after the table lock is released, as it reaches into the client.
  for (auto& registration : cancelled) (void)registration.client->cancel_request(registration.request_id);
  cancelled.clear();

  std::vector<std::pair<ServerKey, std::shared_ptr<LanguageServerClient>>> visited;
  {
    auto servers = servers_.lock();
    // A snapshot, because the loop below waits on mutexes and sends, and the table lock must not
    // be held across either. What it holds may be out of date by the time each entry is visited.
    visited.assign(servers->begin(), servers->end());
  }
  for (auto& [key, client] : visited) {
    auto lock = lifecycle_lock(key);
    auto held = co_await lock->lock();
    bool current = false;
    {
      auto servers = servers_.lock();
      auto found = servers->find(key);
      current = found != servers->end() && found->second == client;
    }
    // The server was stopped or replaced while this task waited for the mutex. Whoever removed it
    // takes care of it, so there is nothing to release here.
    if (!current) {
      held.unlock();
      release_lifecycle_lock(key, lock);
      continue;
    }
    // `closed` holds the documents that this release left without a holder; each loses its stored
    // diagnostics and is closed on the server.
    const auto closed = client->release_session_documents(session_id);
    client->remove_session(session_id);
    for (const auto& uri : closed) {
      client->diagnostics.lock()->erase(uri);
      json::Object params{{"textDocument", json::Object{{"uri", uri}}}};
      (void)co_await client->send_notification("textDocument/didClose", std::move(params), timings_.shutdown);
    }
    auto reaped = reap_if_idle(key, client);
    // The shutdown is awaited with the lifecycle mutex still held, so a new start under this key
    // waits until the old server is gone.
    if (reaped) co_await reaped->shutdown();
    held.unlock();
    release_lifecycle_lock(key, lock);
  }
}

boost::asio::awaitable<void> LanguageServiceManager::stop_server(ServerKey key,
                                                                 std::shared_ptr<LanguageServerClient> client) {
  auto lock = lifecycle_lock(key);
  auto held = co_await lock->lock();
  // Stays false when another task took the client out first. That task then does the shutdown, and
  // this one does not repeat it.
  bool removed = false;
  {
    auto servers = servers_.lock();
    auto found = servers->find(key);
    if (found != servers->end() && found->second == client) {
      servers->erase(found);
      removed = true;
    }
  }
  if (removed) co_await client->shutdown();
  held.unlock();
  release_lifecycle_lock(key, lock);
}

boost::asio::awaitable<void> LanguageServiceManager::release_checkout(std::string checkout) {
  // Workspace keys are canonical; so must the checkout be to compare with them.
  auto canonical = [checkout] {
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(checkout, error);
    return error ? checkout : resolved.string();
  };
  auto resolved = co_await rt::run_blocking(std::move(canonical));
  // If the pool job failed, the text stays as it was given. Trailing slashes are then cut, since
  // "/work/app/" would not match the workspace key "/work/app"; a lone "/" is kept.
  if (resolved) checkout = std::move(*resolved);
  while (checkout.size() > 1 && checkout.ends_with('/')) checkout.pop_back();
  std::vector<std::pair<ServerKey, std::shared_ptr<LanguageServerClient>>> inside;
  {
    auto servers = servers_.lock();
    for (const auto& [key, client] : *servers) {
      if (is_within(key.workspace_key, checkout)) inside.emplace_back(key, client);
    }
  }
  if (inside.empty()) co_return;
  std::vector<RequestRegistration> cancelled;
  {
    auto registry = request_registry_.lock();
    for (auto it = registry->begin(); it != registry->end();) {
      // Matched by client and not by session, so the requests of every session that uses one of
      // these servers are cancelled.
      const bool on_released = std::ranges::any_of(inside, [&](const auto& entry) {
        return entry.second == it->second.client;
      });
      if (on_released) {
        cancelled.push_back(std::move(it->second));
        it = registry->erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& registration : cancelled) (void)registration.client->cancel_request(registration.request_id);
  std::vector<boost::asio::awaitable<void>> stops;
  // Each stop takes its own copy of key and client and queues on its own server's lifecycle mutex,
  // so a busy server does not hold up the others.
  for (auto& [key, client] : inside) stops.push_back(stop_server(key, client));
  co_await run_concurrently(std::move(stops));
}

boost::asio::awaitable<void> LanguageServiceManager::shutdown_all() {
  // Must come before the tables are emptied: a start still under way checks this flag once its
  // server is up and shuts it down itself, as its client is not in the table swapped out below.
  accepting_.store(false, std::memory_order_release);
  std::map<std::pair<std::string, std::string>, RequestRegistration> requests;
  requests.swap(*request_registry_.lock());
  for (auto& [pair, registration] : requests) (void)registration.client->cancel_request(registration.request_id);
  requests.clear();
  std::map<ServerKey, std::shared_ptr<LanguageServerClient>> clients;
  // Swapping empties the table in one step and moves ownership to the local map, which keeps the
  // clients alive through the wait. Lifecycle mutexes are not taken, so the exit does not queue
  // behind a start in progress.
  clients.swap(*servers_.lock());
  std::vector<boost::asio::awaitable<void>> shutdowns;
  for (auto& [key, client] : clients) shutdowns.push_back(shut_down(client));
  co_await run_concurrently(std::move(shutdowns));
}

// Counts dead clients too, until the next start sweeps them out.
std::size_t LanguageServiceManager::server_count() { return servers_.lock()->size(); }

std::size_t LanguageServiceManager::lifecycle_lock_count() { return lifecycle_locks_.lock()->size(); }

boost::asio::awaitable<void> shutdown_language_services(LanguageServiceManager& manager) {
  co_await manager.shutdown_all();
}

}  // namespace qz::language_services
