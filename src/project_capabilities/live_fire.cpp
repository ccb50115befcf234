/*
 * Tests chosen capabilities by sending real requests with the project's own keys.
 * live_fire_capabilities reads the environment once, then awaits one handler per id and collects
 * one record from each, so a failure becomes an "absent" record and does not stop the rest. The
 * provider and Supabase handlers share a path: find the credentials, build the request, pass it
 * through fire(), and map a 2xx status to "verified". Browser MCP and unknown ids send nothing and
 * stay "claimed-unverified".
 */
#include "project_capabilities/live_fire.hpp"

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <optional>
#include <string_view>

#include "core/log/log.hpp"
#include "core/time/time_text.hpp"
#include "model_client/provider_endpoints.hpp"
#include "platform/http/async_exchange.hpp"
#include "project_capabilities/capability_probe.hpp"
#include "project_capabilities/project_env.hpp"

namespace qz::project_capabilities {
namespace {

using Env = std::map<std::string, std::string>;

constexpr std::chrono::seconds kRequestLimit{10};
// Used for the one request that makes a model generate a token, where the others only read.
constexpr std::chrono::seconds kAnthropicLimit{15};

struct EnvEntry {
  std::string name;
  std::string value;
};

// Substring match, so framework prefixes such as VITE_ or NEXT_PUBLIC_ do not hide a variable.
bool contains_any(std::string_view name, std::initializer_list<std::string_view> fragments) {
  for (const auto fragment : fragments) {
    if (name.find(fragment) != std::string_view::npos) return true;
  }
  return false;
}

// The map is walked in name order and the first name containing any fragment wins; the order of
// the fragments has no effect. With GOOGLE_API_KEY and VITE_GEMINI_API_KEY both set, a Gemini
// search returns GOOGLE_API_KEY because it sorts first.
std::optional<EnvEntry> first_entry_with(const Env& env, std::initializer_list<std::string_view> fragments) {
  for (const auto& [name, value] : env) {
    if (contains_any(name, fragments)) return EnvEntry{name, value};
  }
  return std::nullopt;
}

struct SupabaseTarget {
  EnvEntry url;
  EnvEntry key;
};

// The first URL entry and the first key entry, each in name order, whatever
// their prefixes: the pair the probe names in its evidence.
std::optional<SupabaseTarget> supabase_target(const Env& env, std::initializer_list<std::string_view> key_fragments) {
  auto url = first_entry_with(env, {"SUPABASE_URL", "SUPABASE_PROJECT_URL"});
  if (!url) return std::nullopt;
  auto key = first_entry_with(env, key_fragments);
  if (!key) return std::nullopt;
  return SupabaseTarget{std::move(*url), std::move(*key)};
}

// The host must end where the match ends: "localhost:54321" passes because a colon follows, while
// "localhostile" fails because its next character is a letter.
bool starts_with_host(std::string_view rest, std::string_view host) {
  return rest.starts_with(host) && (rest.size() == host.size() || rest[host.size()] == ':' || rest[host.size()] == '/');
}

// Plain HTTP only to this machine: a key never crosses a network in clear.
bool is_loopback_http(std::string_view url) {
  if (model_client::is_loopback_http_base(url)) return true;
  constexpr std::string_view kScheme = "http://";
  // Accepts the name "localhost" in addition to whatever the shared check above recognises.
  return url.starts_with(kScheme) && starts_with_host(url.substr(kScheme.size()), "localhost");
}

// Outcome of one request. Either status is set and failure is empty, or status is none and failure
// holds text ready to be used as evidence.
struct Fired {
  std::optional<std::uint16_t> status;  // none: the exchange failed
  std::string failure;                  // the evidence when it failed
};

http::HeaderField header(std::string name, std::string value) { return {std::move(name), std::move(value)}; }

http::ExchangeRequest exchange_request(std::string method, std::string url, std::chrono::milliseconds limit) {
  http::ExchangeRequest request;
  request.method = std::move(method);
  // Must come before the move on the next line, since it still reads url. Anything but a loopback
  // HTTP address is limited to https.
  request.protocols = is_loopback_http(url) ? "http" : "https";
  request.url = std::move(url);
  request.connect_limit = limit;
  // The total limit equals the connect limit, so connecting uses up part of the same time and does
  // not add to it.
  request.total_limit = limit;
  return request;
}

// One request, only its status looked at; the body is dropped unread.
boost::asio::awaitable<Fired> fire(http::ExchangeRequest request) {
  // Checked before the exchange is opened, so a refused request never leaves with its key. This
  // matters for Supabase, whose address comes from the project's environment files.
  if (!request.url.starts_with("https://") && !is_loopback_http(request.url)) {
    co_return Fired{std::nullopt, "HTTP error: refused to send a key over plain HTTP to a host other than this machine"};
  }
  auto exchange = co_await http::open_exchange(std::move(request));
  if (!exchange.has_value()) {
    // Failures while building the request are worded apart from network failures, so the evidence
    // shows whether anything could have been sent.
    if (exchange.error().stage == http::ExchangeFailure::Stage::kBuild) {
      co_return Fired{std::nullopt, "Failed to build HTTP client: " + exchange.error().text};
    }
    co_return Fired{std::nullopt, "HTTP error: " + exchange.error().text};
  }
  co_return Fired{exchange->head().status, {}};
}

// Only 200 to 299 counts. A redirect such as 301 or a rejected key with 401 is a failure, and so
// is a request with no status.
bool succeeded(const Fired& fired) { return fired.status && *fired.status >= 200 && *fired.status <= 299; }

// Holds what is the same for each outcome of one id, so a handler supplies only the status,
// evidence, method and notes.
class RecordMaker {
 public:
  RecordMaker(std::string id, std::string verified_at) : id_(std::move(id)), verified_at_(std::move(verified_at)) {}

  [[nodiscard]] ProbedCapability make(std::string status, std::string evidence, std::optional<std::string> method,
                                      std::optional<std::string> notes = std::nullopt) const {
    return ProbedCapability{.id = id_,
                            .status = std::move(status),
                            .discovered_by = CapabilityDiscovery::kLiveFire,
                            .evidence = std::move(evidence),
                            .last_verified_at = verified_at_,
                            .verify_method = std::move(method),
                            .expires = std::nullopt,
                            .notes = std::move(notes)};
  }

 private:
  std::string id_;
  std::string verified_at_;
};

// An unknown provider gives an empty base. The URL built from it then has no scheme and does not
// pass the https test in fire().
std::string provider_base(std::string_view provider) {
  return model_client::provider_api_base(provider).value_or(std::string());
}

// The references to env and maker must stay valid across the suspension. They do because the
// caller keeps both in its own frame and awaits the handler directly; starting it detached would
// break that.
boost::asio::awaitable<ProbedCapability> fire_openai(const Env& env, const RecordMaker& maker) {
  const auto key = first_entry_with(env, {"OPENAI_API_KEY"});
  // "skipped" in the verify method marks that no request was made, which sets this apart from an
  // "absent" that follows a failed call.
  if (!key) co_return maker.make("absent", "OPENAI_API_KEY missing at live-fire time", "skipped");
  const std::string url = provider_base("openai") + "/v1/models";
  const std::string method = "GET " + url;
  auto request = exchange_request("GET", url, kRequestLimit);
  request.headers.push_back(header("Authorization", "Bearer " + key->value));
  const Fired fired = co_await fire(std::move(request));
  // The missing status has to be handled first, because the lines after it dereference the
  // optional. A 401, for example, passes this line and becomes "absent" on the next, with the
  // number in the evidence.
  if (!fired.status) co_return maker.make("absent", fired.failure, method);
  if (!succeeded(fired)) co_return maker.make("absent", fmt::format("{} returned {}", method, *fired.status), method);
  co_return maker.make("verified", fmt::format("{} returned {} using env key {}", method, *fired.status, key->name),
                       method);
}

// The key travels in a header, never in the URL, where server and proxy logs
// would keep it; so the URL may appear in the record.
boost::asio::awaitable<ProbedCapability> fire_gemini(const Env& env, const RecordMaker& maker) {
  // Either variable will do. The success evidence names the one that was used, which helps when
  // both are set.
  const auto key = first_entry_with(env, {"GEMINI_API_KEY", "GOOGLE_API_KEY"});
  if (!key) co_return maker.make("absent", "GEMINI_API_KEY / GOOGLE_API_KEY missing at live-fire time", "skipped");
  const std::string method = "GET v1beta/models";
  auto request = exchange_request("GET", provider_base("google") + "/v1beta/models", kRequestLimit);
  request.headers.push_back(header("x-goog-api-key", key->value));
  const Fired fired = co_await fire(std::move(request));
  if (!fired.status) co_return maker.make("absent", fired.failure, method);
  if (!succeeded(fired)) co_return maker.make("absent", fmt::format("{} returned {}", method, *fired.status), method);
  co_return maker.make("verified", fmt::format("{} returned {} using env key {}", method, *fired.status, key->name),
                       method);
}

boost::asio::awaitable<ProbedCapability> fire_anthropic(const Env& env, const RecordMaker& maker) {
  const auto key = first_entry_with(env, {"ANTHROPIC_API_KEY"});
  if (!key) co_return maker.make("absent", "ANTHROPIC_API_KEY missing at live-fire time", "skipped");
  const std::string url = provider_base("anthropic") + "/v1/messages";
  const std::string method = "POST " + url;
  // Asks for a single output token, which keeps the cost of the check close to nothing while still
  // proving that the key may call the model.
  const std::string body = R"({"model":"claude-haiku-4-5","max_tokens":1,"messages":[{"role":"user","content":"hi"}]})";
  auto request = exchange_request("POST", url, kAnthropicLimit);
  request.headers.push_back(header("x-api-key", key->value));
  // The Anthropic API requires this version header on its requests.
  request.headers.push_back(header("anthropic-version", "2023-06-01"));
  request.headers.push_back(header("content-type", "application/json"));
  request.body = body;
  const Fired fired = co_await fire(std::move(request));
  if (!fired.status) co_return maker.make("absent", fired.failure, method);
  if (!succeeded(fired)) co_return maker.make("absent", fmt::format("{} returned {}", method, *fired.status), method);
  co_return maker.make("verified", fmt::format("{} returned {} using env key {}", method, *fired.status, key->name),
                       method + " (max_tokens=1)");
}

// The flag selects which key names are searched and how the result is worded; the request is the
// same for both. Even for the service role it is a plain GET that writes nothing, so "verified"
// means the REST root accepted the key, not that a table write was tried.
boost::asio::awaitable<ProbedCapability> fire_supabase(const Env& env, const RecordMaker& maker, bool service_role) {
  const auto target = service_role ? supabase_target(env, {"SUPABASE_SERVICE_ROLE", "SERVICE_ROLE_KEY"})
                                   : supabase_target(env, {"SUPABASE_ANON_KEY", "SUPABASE_PUBLISHABLE"});
  if (!target) {
    co_return maker.make("absent", "Required env vars missing at live-fire time",
                         service_role ? "skipped: SUPABASE_URL + SUPABASE_SERVICE_ROLE_KEY required"
                                      : "skipped: SUPABASE_URL + SUPABASE_ANON_KEY required");
  }
  // Trailing slashes are cut so that a base ending in "//" still gives a single slash before
  // "rest". The view points into target, which outlives it, and the next statement copies the
  // text.
  std::string_view base = target->url.value;
  while (base.ends_with('/')) base.remove_suffix(1);
  // The REST root is used because it needs no table name, and the project's tables are not known
  // here.
  const std::string url = std::string(base) + "/rest/v1/";
  const std::string method = "GET " + url;
  auto request = exchange_request("GET", url, kRequestLimit);
  // Supabase expects the key twice: as `apikey` for its gateway and as the Bearer token that
  // selects the database role.
  request.headers.push_back(header("apikey", target->key.value));
  request.headers.push_back(header("Authorization", "Bearer " + target->key.value));
  const Fired fired = co_await fire(std::move(request));
  if (!fired.status) co_return maker.make("absent", fired.failure, method);
  // Variable names only. The key values must stay out of this string because it goes into the
  // stored evidence.
  const std::string names = target->url.name + " + " + target->key.name;
  if (!succeeded(fired)) {
    co_return maker.make("absent",
                         service_role ? fmt::format("REST {} returned {}", url, *fired.status)
                                      : fmt::format("REST {} returned {} (env keys present: {})", url, *fired.status,
                                                    names),
                         method);
  }
  if (service_role) {
    co_return maker.make("verified",
                         fmt::format("REST {} returned {} with service-role key ({})", url, *fired.status, names),
                         method + " (service-role Bearer)");
  }
  co_return maker.make("verified", fmt::format("REST {} returned {} using env keys {}", url, *fired.status, names),
                       method + " (with apikey + Bearer)");
}

// Makes no request and leaves the status at "claimed-unverified", since this process cannot call
// MCP tools itself.
ProbedCapability browser_mcp_record(const RecordMaker& maker) {
  return maker.make("claimed-unverified",
                    "The native core's dispatcher cannot invoke MCP tools — frontend must complete the live-fire via a "
                    "Claude Code session.",
                    "frontend: mcp__browsermcp__browser_navigate about:blank + browser_snapshot",
                    "PR 3 wires the actual browser-mcp live-fire through a Claude Code dispatcher. For now this "
                    "remains claimed-unverified after Phase 0c.");
}

// Also reached by ids that the passive probe makes but that have no handler here, such as
// "git.clean-tree". They get an answer too, so the result still has one record per requested id.
ProbedCapability unknown_record(const RecordMaker& maker, const std::string& id) {
  return maker.make("claimed-unverified",
                    "Live-fire requested for unknown capability `" + id + "` — dispatcher has no handler.", std::nullopt,
                    "Add a fire_* handler in project_capabilities to support this capability.");
}

}  // namespace

// The path and the ids are taken by value so that they live in the coroutine frame across
// suspensions. The clock is a reference, but it is read only before the first co_await.
boost::asio::awaitable<std::vector<ProbedCapability>> live_fire_capabilities(std::string project_path,
                                                                           std::vector<std::string> capability_ids,
                                                                           const time::Clock& clock) {
  // Read once, so every id in the call is tested against the same snapshot of the environment
  // files.
  const Env env = read_project_env(project_path);
  // Taken before the first request and shared by the records, so it marks the start of the run.
  const std::string verified_at = time::rfc3339(clock.now());
  std::vector<ProbedCapability> records;
  records.reserve(capability_ids.size());
  // Requests run one after another, so their limits add up: OpenAI, Gemini and Anthropic together
  // may take 10 + 10 + 15 = 35 seconds. An id listed twice is fired twice.
  for (const auto& id : capability_ids) {
    const RecordMaker maker(id, verified_at);
    if (id == "llm-key.openai") {
      records.push_back(co_await fire_openai(env, maker));
    } else if (id == "llm-key.gemini") {
      records.push_back(co_await fire_gemini(env, maker));
    } else if (id == "llm-key.anthropic") {
      records.push_back(co_await fire_anthropic(env, maker));
    } else if (id == "db.supabase-anon") {
      records.push_back(co_await fire_supabase(env, maker, false));
    } else if (id == "db.supabase-service-role") {
      records.push_back(co_await fire_supabase(env, maker, true));
    } else if (id == "browser-mcp") {
      records.push_back(browser_mcp_record(maker));
    } else {
      // A new handler needs its own branch above, otherwise its id ends up here.
      records.push_back(unknown_record(maker, id));
    }
  }
  QZ_LOG_INFO(kCapabilitiesLogTarget, "Live-fire complete: project={}, fired={}", project_path, records.size());
  co_return records;
}

}  // namespace qz::project_capabilities
