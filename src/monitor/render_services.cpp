/*
 * Fetches one page of Render's services and turns each usable element into a record, either on the
 * calling thread or with a bounded wait. The bounded form runs the direct one on the shared
 * blocking pool and gets the outcome back through a mutex, a condition variable and an optional
 * that both sides co-own. Errors are strings whose leading word gives their kind.
 */
#include "monitor/render_services.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

#include <fmt/core.h>

#include "core/json/parse.hpp"
#include "core/runtime/blocking_pool.hpp"

namespace qz::monitor {

namespace {

constexpr std::chrono::seconds kListingTimeout{30};

// A member that is missing or not a string gives none, so an odd optional field does not drop its
// service.
std::optional<std::string> text_member(const json::Value& object, std::string_view name) {
  const json::Value* member = object.find(name);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return *member->as_string();
}

// What the waiting caller and the listing thread share; whoever is last
// frees it.
struct PendingListing {
  std::mutex lock;
  std::condition_variable done;
  // Empty until the listing ends. The wait tests this value, so a listing that finishes before the
  // wait begins is not missed.
  std::optional<Result<std::vector<RenderService>, std::string>> outcome;
};

}  // namespace

Result<std::vector<RenderService>, std::string> list_render_services(const std::string& api_key,
                                                                     std::string_view api_base,
                                                                     const http::JsonGetTransport& transport) {
  // Trailing slashes go first, so a base ending in "//" still gives a single slash before "v1".
  std::string_view base = api_base;
  while (base.ends_with('/')) base.remove_suffix(1);
  const std::string url = std::string(base) + "/v1/services?limit=100";
  auto got = transport.get_json(url, api_key, kListingTimeout);
  if (!got.has_value()) return fail("network: " + got.error());
  if (got->status == 401 || got->status == 403) {
    return fail(fmt::format("auth: Render rejected the API key (HTTP {})", got->status));
  }
  if (got->status == 429) return fail(std::string("rate-limit: Render rate limit (HTTP 429)"));
  if (got->status != 200) return fail(fmt::format("network: HTTP {} from {}", got->status, url));
  auto body = json::parse(got->body);
  if (!body.has_value()) return fail("parse: services response is not JSON: " + body.error().message());
  if (!body->is_array()) return fail(std::string("parse: services response is not an array"));
  std::vector<RenderService> services;
  for (const json::Value& element : *body->as_array()) {
    // An element may hold the service under "service" or be the service itself; both shapes are
    // read.
    const json::Value* wrapped = element.find("service");
    const json::Value& service = wrapped != nullptr ? *wrapped : element;
    auto id = text_member(service, "id");
    // An element without a string id is skipped, and the rest of the page is still listed.
    if (!id) continue;
    RenderService listed{.id = std::move(*id),
                         .name = text_member(service, "name").value_or(""),
                         .repo = text_member(service, "repo"),
                         .branch = text_member(service, "branch"),
                         .service_type = text_member(service, "type"),
                         .url = std::nullopt};
    if (const json::Value* details = service.find("serviceDetails")) listed.url = text_member(*details, "url");
    services.push_back(std::move(listed));
  }
  return services;
}

Result<std::vector<RenderService>, std::string> list_render_services_within(
    std::string api_key, std::string api_base, std::shared_ptr<const http::JsonGetTransport> transport,
    std::chrono::milliseconds limit) {
  auto pending = std::make_shared<PendingListing>();
  // The job owns its arguments and a share of the pending state, because after a timeout it
  // outlives this call.
  rt::BlockingPool::shared().submit([pending, api_key = std::move(api_key), api_base = std::move(api_base),
                                     transport = std::move(transport)] {
    // The request runs before the lock is taken; holding the lock here would keep a timed-out
    // caller waiting for the network.
    auto outcome = list_render_services(api_key, api_base, *transport);
    std::lock_guard guard(pending->lock);
    pending->outcome = std::move(outcome);
    pending->done.notify_all();
  });
  std::unique_lock guard(pending->lock);
  if (!pending->done.wait_for(guard, limit, [&] { return pending->outcome.has_value(); })) {
    return fail(std::string("Render API timed out after 15s"));
  }
  return std::move(*pending->outcome);
}

}  // namespace qz::monitor
