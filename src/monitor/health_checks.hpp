#pragma once
// The environment health checks: one GET of every monitor source's envUrl,
// one after another, each recorded as a row of the source health table
// under the run id "healthcheck". Blocking.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "platform/http/json_get.hpp"

namespace qz::storage {
class Database;
}

namespace qz::monitor {

struct SourceHealthResult {
  std::string source_id;
  std::string env_url;
  bool ok = false;  // an answer with a status of 200 to 399
  std::uint16_t http_status = 0;  // 0 when no answer came
  std::int64_t latency_ms = 0;
};

inline constexpr std::chrono::seconds kHealthCheckTimeout{10};

// The sources with a non-empty envUrl in their stored order (environment,
// then creation), enabled or not; every row of the call carries `now`. A
// failed row insert is ignored. Fails with the configuration read's error or
// "project <path> is not monitored".
Result<std::vector<SourceHealthResult>, std::string> run_source_health_checks(
    storage::Database& database, std::string_view project_path, const http::JsonGetTransport& transport,
    std::int64_t now, std::chrono::milliseconds timeout = kHealthCheckTimeout);

}  // namespace qz::monitor

template <>
struct qz::json::RecordTraits<qz::monitor::SourceHealthResult> {
  using R = monitor::SourceHealthResult;
  static constexpr std::string_view name = "SourceHealthResult";
  static constexpr auto fields =
      std::make_tuple(field("sourceId", &R::source_id), field("envUrl", &R::env_url), field("ok", &R::ok),
                      field("httpStatus", &R::http_status), field("latencyMs", &R::latency_ms));
};
