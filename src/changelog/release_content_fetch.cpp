/*
 * Fetches the release document of one version over HTTP and returns it checked.
 * fetch_release_content normalises the version, builds the address from it and lets fetch_body
 * follow redirects under one shared time limit. fetch_body hands back statuses other than 200
 * without a body, leaving their meaning to its caller. A 200 body then goes through
 * check_release_content_response, which decodes it, compares schema and version, and validates the
 * content.
 */
#include "changelog/release_content_fetch.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "core/semantic_version.hpp"
#include "core/white_space.hpp"
#include "platform/http/async_exchange.hpp"

namespace qz::changelog {
namespace release_content_fetch_detail {

constexpr std::string_view kDefaultBaseUrl = "https://updates.quillarbor.app/release-content";
constexpr int kMaxRedirects = 10;

std::string base_url() {
  const char* override_base = std::getenv("QUILLARBOR_RELEASE_CONTENT_BASE_URL");
  // A variable that is set but empty counts as unset.
  if (override_base != nullptr && *override_base != '\0') return override_base;
  return std::string(kDefaultBaseUrl);
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  // The cast to unsigned char is required: std::tolower is undefined for negative values other
  // than EOF, which bytes above 127 can be where char is signed.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The value of the first header line of that name.
std::optional<std::string> header_value(const http::ExchangeHead& head, std::string_view name) {
  for (const auto& line : head.lines) {
    const auto colon = line.find(':');
    // Only the line's side is lowered, so `name` must be passed in lower case. Lines without a
    // colon, such as a status line, are skipped.
    if (colon == std::string::npos || ascii_lower(line.substr(0, colon)) != name) continue;
    return std::string(trim_white_space(std::string_view(line).substr(colon + 1)));
  }
  return std::nullopt;
}

bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// An absolute target as given; a path is taken on the current origin.
std::string redirect_target(std::string_view current, std::string_view location) {
  if (location.find("://") != std::string_view::npos) return std::string(location);
  const auto scheme_end = current.find("://");
  // The search starts after "://" so that its slashes are not taken for the start of the path. If
  // there is no path, path_start is npos and the origin is the whole address.
  const auto path_start = current.find('/', scheme_end == std::string_view::npos ? 0 : scheme_end + 3);
  const auto origin = current.substr(0, path_start);
  if (location.starts_with('/')) return std::string(origin) + std::string(location);
  // A relative target replaces the last segment: from ".../content/1.2.0.json", "b.json" leads to
  // ".../content/b.json".
  const auto last_slash = current.rfind('/');
  return std::string(current.substr(0, last_slash + 1)) + std::string(location);
}

struct FetchResult {
  std::uint16_t status = 0;
  std::string body;
};

boost::asio::awaitable<Result<FetchResult, std::string>> fetch_body(std::string url) {
  // Fixed once, before the loop, so all redirects and the body share one limit instead of each
  // request starting a new one.
  const auto deadline = std::chrono::steady_clock::now() + kReleaseContentTimeLimit;
  // Only the configured base may be plain http; every redirect must be https.
  std::string protocols = url.starts_with("http://") ? "http,https" : "https";
  for (int redirects = 0;; ++redirects) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) co_return fail(std::string("Release-content request failed: the time limit was reached"));
    // Each request gets only the time that is left, and connecting gets at most 10 seconds of it.
    http::ExchangeRequest request{
        .method = "GET",
        .url = url,
        .headers = {{"accept", "application/json"}, {"user-agent", std::string(kReleaseContentUserAgent)}},
        .body = {},
        .protocols = protocols,
        .connect_limit = std::min(left, std::chrono::milliseconds(10'000)),
        .total_limit = left};
    auto opened = co_await http::open_exchange(std::move(request));
    if (!opened) co_return fail("Release-content request failed: " + opened.error().text);
    auto exchange = std::move(*opened);
    const auto status = exchange.head().status;
    if (is_redirect(status)) {
      const auto location = header_value(exchange.head(), "location");
      // A redirect without a target cannot be followed, so its status goes back to the caller,
      // which reports it as an HTTP error.
      if (!location) co_return FetchResult{status, ""};
      // Ten redirects are followed. At the eleventh, `redirects` is 10 and 10 + 1 exceeds
      // kMaxRedirects.
      if (redirects + 1 > kMaxRedirects)
        co_return fail(std::string("Release-content request failed: too many redirects"));
      url = redirect_target(url, *location);
      if (!ascii_lower(url).starts_with("https://")) {
        co_return fail("Release-content request failed: a redirect to a non-https address was refused: " + url);
      }
      // After the first redirect plain http is no longer allowed, even when the configured base
      // used it.
      protocols = "https";
      continue;
    }
    if (status != 200) co_return FetchResult{status, ""};
    // An announced size over the limit fails before any of the body is read. A missing or
    // unreadable length is no error, because the loop below counts the bytes received.
    if (const auto length = header_value(exchange.head(), "content-length")) {
      char* end = nullptr;
      const auto announced = std::strtoull(length->c_str(), &end, 10);
      if (end != length->c_str() && announced > kMaxReleaseContentBytes) {
        co_return fail(std::string("Release-content response is too large"));
      }
    }
    std::string body;
    while (true) {
      auto chunk = co_await exchange.next_chunk();
      if (!chunk) co_return fail("Failed to read release content: " + chunk.error().text);
      // A successful read without a value marks the end of the body.
      if (!chunk->has_value()) break;
      // Tested before appending, so `body` never grows past the limit; a body of exactly that size
      // is accepted.
      if (body.size() + (*chunk)->size() > kMaxReleaseContentBytes) {
        co_return fail(std::string("Release-content response is too large"));
      }
      body += **chunk;
    }
    co_return FetchResult{200, std::move(body)};
  }
}

}  // namespace release_content_fetch_detail

Result<std::string, std::string> normalize_release_version(std::string_view version) {
  auto canonical = canonical_semantic_version(trim_white_space(version));
  // The canonical form goes into the address and is later compared with the document's own
  // version.
  if (!canonical) return fail(std::string("Invalid release version"));
  return std::move(*canonical);
}

Result<ReleaseContent, std::string> check_release_content_response(std::string_view version, std::string_view body) {
  auto content = read_release_content(body);
  if (!content) return fail("Invalid release-content response: " + content.error());
  if (content->schema_version != 1) return fail(std::string("Unsupported release-content schema version"));
  // An exact string comparison, so `version` must already be normalised and the document must
  // carry the canonical form.
  if (content->version != version) {
    return fail(std::string("Release-content version does not match the requested update"));
  }
  QZ_TRY_VOID(validate_release_content(*content));
  return std::move(*content);
}

// Takes the version by value because a coroutine can outlive the caller's argument while it is
// suspended.
boost::asio::awaitable<Result<std::optional<ReleaseContent>, std::string>> fetch_release_content(std::string version) {
  using namespace release_content_fetch_detail;
  QZ_CO_TRY(const auto normalized, normalize_release_version(version));
  QZ_CO_TRY(auto fetched, co_await fetch_body(base_url() + "/" + normalized + ".json"));
  // A 404 is a success with an empty optional: there is no document for this version. Other
  // statuses except 200 are errors.
  if (fetched.status == 404) co_return std::optional<ReleaseContent>();
  if (fetched.status != 200) co_return fail(fmt::format("Release-content API returned HTTP {}", fetched.status));
  QZ_CO_TRY(auto content, check_release_content_response(normalized, fetched.body));
  co_return std::optional<ReleaseContent>(std::move(content));
}

}  // namespace qz::changelog
