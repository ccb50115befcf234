/*
 * Probes the addresses of one project's sources over loopback connections and compares both the
 * returned results and the rows written to monitor_source_health. The project and its sources go
 * into the database first; a single run then meets healthy, redirecting, missing, silent and
 * malformed addresses. The time and the wait limit are passed in, which keeps the recorded rows
 * predictable and the test short.
 */
#include "monitor/health_checks.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include "fakes/fake_provider.hpp"
#include "monitor/store/monitor_configs.hpp"
#include "storage/connection.hpp"
#include "support/session_database.hpp"

namespace qz::monitor {
namespace {

using testing::FakeProvider;
using testing::ProviderAnswer;

// A listener nobody accepts from: the connection is made and nothing answers.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0 in the zeroed struct, so the system picks a free one at bind, and
    // getsockname reads it back below. Parallel test runs therefore do not compete for a fixed
    // port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Used both ways: it gives getsockname the size of the buffer and receives the length of the
    // address written.
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 8);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    // The socket call fills in the port in network byte order, while the URL needs it as an
    // ordinary number.
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST(HealthChecksTest, EveryEnvUrlIsProbedOnceAndRecorded) {
  testing::SessionDatabase db;
  FakeProvider healthy(ProviderAnswer::json(200, "ok"));
  FakeProvider redirect(ProviderAnswer::json(302, ""));
  FakeProvider missing(ProviderAnswer::json(404, "no"));
  SilentListener silent;
  const std::string project = "/work/shop";
  monitor::MonitorConfig config;
  config.project_path = project;
  // A project without this row is refused, as the last check of the test shows.
  ASSERT_TRUE(monitor::upsert_monitor_config(*db.database(), config).has_value());
  struct Seed {
    std::string id;
    std::string url;
    bool enabled;
  };
  // b-redirect is disabled and is probed all the same. e-none has no address, so it gets neither a
  // result nor a row.
  const Seed seeds[] = {{"a-ok", healthy.url(), true},     {"b-redirect", redirect.url(), false},
                        {"c-missing", missing.url(), true}, {"d-silent", silent.url(), true},
                        {"e-none", "", true},               {"f-bad", "not a url", true}};
  std::int64_t created = 0;
  for (const Seed& seed : seeds) {
    monitor::MonitorSource source;
    source.id = seed.id;
    source.project_path = project;
    source.source_type = "file";
    source.env_url = seed.url;
    source.enabled = seed.enabled;
    source.created_at = ++created;
    ASSERT_TRUE(monitor::upsert_monitor_source(*db.database(), source).has_value());
  }
  const http::CurlJsonGetTransport transport;
  auto results = run_source_health_checks(*db.database(), project, transport, 1'700'000'000,
                                          std::chrono::milliseconds(300));
  ASSERT_TRUE(results.has_value()) << results.error();
  std::vector<std::string> seen;
  for (const auto& result : *results) {
    seen.push_back(result.source_id + " " + std::to_string(result.http_status) + (result.ok ? " ok" : " down"));
  }
  // A 302 counts as up and keeps its own status. Status 0 means that no HTTP answer came, be it
  // after a timeout or because the address cannot be used.
  EXPECT_EQ(seen, (std::vector<std::string>{"a-ok 200 ok", "b-redirect 302 ok", "c-missing 404 down",
                                            "d-silent 0 down", "f-bad 0 down"}));
  // The silent listener is waited out; curl may end that wait a moment
  // before its own millisecond count reaches the limit.
  EXPECT_GE((*results)[3].latency_ms, 290);
  // The header must be absent altogether: a probe sends no credentials to the address.
  EXPECT_EQ(healthy.requests().at(0).header("Authorization"), std::nullopt);

  std::optional<std::string> rows;
  ASSERT_TRUE(db.database()
                  ->with_connection([&](storage::Connection& connection) -> Result<void> {
                    // Folds the rows into one text, each as id=message@run/time, with the inner
                    // query sorting them so that the text is comparable. The message is empty for
                    // a source that is up and holds the status for one that is down.
                    rows = connection
                               .query_value<std::string>(
                                   "SELECT group_concat(source_id || '=' || message || '@' || run_id || '/' || "
                                   "checked_at, ' ') FROM (SELECT * FROM monitor_source_health ORDER BY source_id)")
                               .value();
                    return {};
                  })
                  .has_value());
  EXPECT_EQ(rows, "a-ok=@healthcheck/1700000000 b-redirect=@healthcheck/1700000000 "
                  "c-missing=HTTP 404@healthcheck/1700000000 d-silent=HTTP 0@healthcheck/1700000000 "
                  "f-bad=HTTP 0@healthcheck/1700000000");

  EXPECT_EQ(run_source_health_checks(*db.database(), "/elsewhere", transport, 0).error(),
            "project /elsewhere is not monitored");
}

}  // namespace
}  // namespace qz::monitor
