/*
 * Pages through Render's log listing and feeds each entry that has text to the aggregator,
 * counting pages and entries. Each response names the start and end of the next request, so the
 * two cursors move through the loop together. The result carries the start for the next scan: the
 * end of the window once the listing is exhausted, or the cursor of the next unread page when the
 * page cap stops it. A failure returns only an error, though lines from earlier pages have by then
 * been added to the aggregator.
 */
#include "monitor/render_source.hpp"

#include <cstdlib>
#include <limits>
#include <optional>

#include <fmt/core.h>

#include "core/json/parse.hpp"
#include "core/json/value.hpp"

namespace qz::monitor {
namespace {

constexpr std::uint64_t kPageCap = 50;
constexpr std::chrono::seconds kRequestTimeout{30};

const std::string* string_member(const json::Object& object, std::string_view name) {
  const json::Value* value = object.find(name);
  return value != nullptr ? value->as_string() : nullptr;
}

// The member of that name, or the value of the first label so named.
std::optional<std::string> label(const json::Object& entry, std::string_view name) {
  if (const std::string* direct = string_member(entry, name)) return *direct;
  const json::Value* labels = entry.find("labels");
  if (labels == nullptr || !labels->is_array()) return std::nullopt;
  for (const auto& item : *labels->as_array()) {
    const json::Object* object = item.as_object();
    if (object == nullptr) continue;
    const std::string* label_name = string_member(*object, "name");
    const std::string* value = string_member(*object, "value");
    // A label with the right name but no string value does not end the search; a later one of that
    // name can still match.
    if (label_name != nullptr && *label_name == name && value != nullptr) return *value;
  }
  return std::nullopt;
}

// Doubles the base per attempt and saturates instead of wrapping: base 1000 gives 1000 for attempt
// 0 and 2000 for attempt 1. The shift needs an attempt below 64; the retry loop passes 0 or 1.
std::uint64_t backoff_ms(std::uint64_t base, unsigned attempt) {
  const std::uint64_t factor = std::uint64_t{1} << attempt;
  if (base > std::numeric_limits<std::uint64_t>::max() / factor) return std::numeric_limits<std::uint64_t>::max();
  return base * factor;
}

// Each list value becomes a parameter of its own, so an empty list leaves that filter out. An
// empty start leaves out startTime, while endTime is sent regardless.
std::string logs_url(const RenderSource& source, std::string_view base, std::string_view start, std::string_view end) {
  std::string url =
      std::string(base) + "/v1/logs?ownerId=" + percent_encode(source.owner_id) + "&limit=100&direction=forward";
  for (const auto& id : source.service_ids) url += "&resource=" + percent_encode(id);
  for (const auto& type : source.log_types) url += "&type=" + percent_encode(type);
  for (const auto& level : source.levels) url += "&level=" + percent_encode(level);
  if (!start.empty()) url += "&startTime=" + percent_encode(start);
  url += "&endTime=" + percent_encode(end);
  return url;
}

}  // namespace

std::string render_api_base() {
  const char* base = std::getenv("QUILLARBOR_RENDER_API_BASE");
  return base != nullptr && *base != '\0' ? std::string(base) : std::string("https://api.render.com");
}

// A character of several UTF-8 bytes becomes several escapes: a space gives %20, and é gives
// %C3%A9.
std::string percent_encode(std::string_view value) {
  std::string out;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

Result<RenderRead, std::string> fetch_render_logs(const RenderSource& source, const std::string& api_key,
                                                  std::string_view since, std::string_view until,
                                                  const http::JsonGetTransport& transport, const Sleeper& sleep,
                                                  EventAggregator& aggregator) {
  std::string base = source.api_base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  RenderRead read;
  std::string start(since);
  std::string end(until);
  for (std::uint64_t pages = 0;; ++pages) {
    // Tested before the request, so 50 pages are read and a 51st is not asked for. A listing that
    // ends on page 50 has already returned as complete.
    if (pages == kPageCap) {
      read.warnings.emplace_back("stopped after 50 pages; scan window incomplete");
      read.incomplete = true;
      // By now start holds the nextStartTime of the last page read, so the next scan can resume
      // there.
      read.next_since = start;
      return read;
    }
    const std::string url = logs_url(source, base, start, end);
    http::JsonGetResponse response;
    for (unsigned attempt = 0;; ++attempt) {
      auto got = transport.get_json(url, api_key, kRequestTimeout);
      if (!got.has_value()) return fail("network: " + got.error());
      if (got->status == 401 || got->status == 403) {
        return fail(fmt::format("auth: Render rejected the API key (HTTP {})", got->status));
      }
      if (got->status == 429) {
        // The third 429 in a row fails without another sleep; with a base of 1000 the two earlier
        // waits are 1000 and 2000 ms.
        if (attempt == 2) return fail(std::string("rate-limit: Render rate limit persisted after 3 attempts"));
        // The back-off can saturate at the unsigned maximum, which the signed millisecond count
        // cannot hold, hence the clamp before the cast.
        sleep(std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::min<std::uint64_t>(
            backoff_ms(source.retry_base_ms, attempt),
            static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max())))));
        continue;
      }
      if (got->status != 200) return fail(fmt::format("network: HTTP {} from {}", got->status, url));
      response = std::move(*got);
      break;
    }
    auto body = json::parse(response.body);
    if (!body.has_value()) return fail("parse: logs response is not JSON: " + body.error().message());
    const json::Object* page = body->as_object();
    const json::Value* logs = page != nullptr ? page->find("logs") : nullptr;
    if (logs == nullptr || !logs->is_array()) return fail(std::string("parse: logs response has no `logs` array"));
    ++read.units_read;
    for (const auto& element : *logs->as_array()) {
      const json::Object* entry = element.as_object();
      if (entry == nullptr) continue;
      const json::Value* text = entry->find("text");
      // "message" is consulted only when "text" is absent; a "text" that is empty or not a string
      // drops the entry.
      if (text == nullptr) text = entry->find("message");
      if (text == nullptr || !text->is_string() || text->as_string()->empty()) continue;
      auto resource = label(*entry, "resource");
      if (!resource.has_value()) resource = label(*entry, "service");
      aggregator.add(LogLine{.message = *text->as_string(),
                             .source = "render:" + resource.value_or("?"),
                             .level = label(*entry, "level")});
      ++read.events_matched;
    }
    const json::Value* has_more = page->find("hasMore");
    if (has_more == nullptr || has_more->as_bool() != true) {
      // Taken from until, not end, because end may have been replaced by a page's cursor.
      read.next_since = std::string(until);
      return read;
    }
    const std::string* next_start = string_member(*page, "nextStartTime");
    const std::string* next_end = string_member(*page, "nextEndTime");
    // Returning normally here would move the next scan past entries that Render says remain, so a
    // missing cursor is an error.
    if (next_start == nullptr || next_end == nullptr) {
      return fail(std::string("parse: hasMore=true but nextStartTime/nextEndTime missing"));
    }
    start = *next_start;
    end = *next_end;
  }
}

}  // namespace qz::monitor
