#include "language_services/language_service_manager.hpp"

#include <boost/asio/this_coro.hpp>

#include <vector>

#include "core/sync/join_handle.hpp"

namespace qz::language_services {

Result<void, std::string> LanguageServiceManager::check_accepting() const {
  if (!accepting.load(std::memory_order_acquire)) return fail(std::string(kLanguageServicesShuttingDown));
  return {};
}

namespace {

// Runs every awaitable at once and completes when all have.
boost::asio::awaitable<void> run_language_jobs_concurrently(std::vector<boost::asio::awaitable<void>> jobs) {
  auto executor = co_await boost::asio::this_coro::executor;
  std::vector<sync::JoinHandle<void>> handles;
  handles.reserve(jobs.size());
  for (auto& job : jobs) handles.push_back(rt::spawn(executor, std::move(job)));
  // A job that panicked has ended too; its panic was reported when it happened.
  for (auto& handle : handles) (void)co_await handle.join();
}

}  // namespace

boost::asio::awaitable<void> shutdown_language_services(LanguageServiceManager& manager) {
  manager.accepting.store(false, std::memory_order_release);

  std::unordered_map<std::string, InFlightRequest> requests;
  {
    auto in_flight = co_await manager.in_flight.lock();
    requests = std::exchange(*in_flight, {});
  }
  std::vector<boost::asio::awaitable<void>> cancellations;
  for (auto& [key, request] : requests) {
    if (request.client) cancellations.push_back(request.client->cancel_request(request.request_id));
  }
  co_await run_language_jobs_concurrently(std::move(cancellations));

  std::unordered_map<std::string, std::shared_ptr<LanguageClient>> clients;
  {
    auto servers = co_await manager.servers.lock();
    clients = std::exchange(*servers, {});
  }
  std::vector<boost::asio::awaitable<void>> shutdowns;
  for (auto& [key, client] : clients) {
    if (client) shutdowns.push_back(client->shutdown());
  }
  co_await run_language_jobs_concurrently(std::move(shutdowns));
}

}  // namespace qz::language_services
