#pragma once
// The Render log source: the error-level log entries of a Render owner's
// services, read page by page from the last cursor to now over an injected
// JSON GET, with a bounded back-off on rate limits and at most 50 pages per
// scan (the rest is left for the next one).

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "monitor/log_events.hpp"
#include "platform/http/json_get.hpp"

namespace qz::monitor {

// QUILLARBOR_RENDER_API_BASE when set (a loopback fake in tests), else the
// public API.
[[nodiscard]] std::string render_api_base();

struct RenderSource {
  std::string owner_id;
  std::vector<std::string> service_ids;
  std::vector<std::string> log_types = {"app"};
  std::vector<std::string> levels = {"error", "critical", "alert", "emergency"};
  std::string api_base;
  std::uint64_t retry_base_ms = 1000;
};

struct RenderRead {
  std::vector<std::string> warnings;
  std::uint64_t units_read = 0;
  std::uint64_t events_matched = 0;
  bool incomplete = false;
  std::string next_since;
};

using Sleeper = std::function<void(std::chrono::milliseconds)>;

// Failures are "auth: …", "rate-limit: …", "network: …" or "parse: …". The
// key travels only in the Authorization header.
Result<RenderRead, std::string> fetch_render_logs(const RenderSource& source, const std::string& api_key,
                                                  std::string_view since, std::string_view until,
                                                  const http::JsonGetTransport& transport, const Sleeper& sleep,
                                                  EventAggregator& aggregator);

// Byte-wise percent-encoding of a query value (unreserved bytes stay).
[[nodiscard]] std::string percent_encode(std::string_view value);

}  // namespace qz::monitor
