#include "remote/cloud/cloud_session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <future>
#include <thread>
#include <vector>

#include "remote/cloud/cloud_fixture.hpp"

namespace qz::remote::cloud {
namespace {

using testing::CloudFixture;
constexpr const char* kRefresh = "/v1/auth/desktop/refresh";

// Callers that arrive while the token is due cause one refresh and all get
// its token.
TEST(CloudSession, ConcurrentCallersShareOneRefresh) {
  CloudFixture fixture({.refresh_delay_ms = 100});
  fixture.store_signed_in_session();
  std::vector<std::future<Result<std::string, std::string>>> calls;
  for (int i = 0; i < 8; ++i) {
    calls.push_back(std::async(std::launch::async, [&fixture] { return fixture.ensure(); }));
  }
  std::string first;
  for (auto& call : calls) {
    auto token = call.get();
    ASSERT_TRUE(token.has_value()) << token.error();
    if (first.empty()) first = *token;
    EXPECT_EQ(*token, first);
  }
  EXPECT_EQ(fixture.cloud.count(kRefresh), 1);
}

// A token is reused only while its use-until instant (receipt + expires_in -
// 60 s) lies strictly more than 60 s ahead; exactly 60 s is due.
TEST(CloudSession, ReusesTheTokenUntilItIsDue) {
  struct Case {
    std::uint64_t expires_in;
    std::int64_t later;
    int refreshes;
  } cases[] = {{3600, 3479, 1}, {3600, 3480, 2}, {3600, 0, 1}, {120, 0, 2}, {60, 0, 2}, {0, 0, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.expires_in) + " s, " + std::to_string(c.later) + " s later");
    CloudFixture fixture({.expires_in = c.expires_in});
    fixture.store_signed_in_session();
    ASSERT_TRUE(fixture.ensure().has_value());
    fixture.now_seconds += c.later;
    ASSERT_TRUE(fixture.ensure().has_value());
    EXPECT_EQ(fixture.cloud.count(kRefresh), c.refreshes);
  }
}

// Every refresh reads the vault: a failed read ends the call before any
// request; with nothing anywhere the caller is told to connect.
TEST(CloudSession, RefreshNeedsTheVault) {
  CloudFixture empty;
  EXPECT_EQ(empty.ensure().error(), "Connect to Quillarbor Cloud before using collaboration.");
  EXPECT_EQ(empty.cloud.count(kRefresh), 0);

  CloudFixture fixture({.expires_in = 30});
  fixture.store_signed_in_session();
  ASSERT_TRUE(fixture.ensure().has_value());
  CredentialVault unreadable(fixture.store);
  CloudSessionService session(
      unreadable, [&] { return cloud_endpoints(fixture.cloud.base_url(), fixture.cloud.web_host()); },
      [] { return std::chrono::nanoseconds(0); });
  fixture.store->fail_next_reads(1);
  EXPECT_EQ(qz::testing::block_on(fixture.io.executor(), session.ensure_cloud_session()).error(),
            "Secure system credential storage is unavailable.");
  EXPECT_EQ(fixture.cloud.count(kRefresh), 1);
}

// A refused or mismatched refresh changes nothing: the vault keeps the old
// refresh token and the next call tries again.
TEST(CloudSession, RefusedRefreshKeepsTheStoredSession) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {401, "{}", "Quillarbor Cloud rejected the request (HTTP 401)."},
      {200, "{", "Quillarbor Cloud returned an invalid response."},
      {200,
       R"({"access_token":"a","refresh_token":"r","expires_in":10,"account":{"account_id":"other","email_verified":true},"auth_protocol_version":1})",
       "Quillarbor Cloud returned an invalid native session."},
      {200,
       R"({"access_token":"","refresh_token":"r","expires_in":10,"account":{"account_id":"acct-7f3a","email_verified":true},"auth_protocol_version":1})",
       "Quillarbor Cloud returned an invalid native session."},
      {200,
       R"({"access_token":"a","refresh_token":"r","expires_in":10,"account":{"account_id":"acct-7f3a","email_verified":true},"auth_protocol_version":2})",
       "Quillarbor Cloud returned an invalid native session."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    CloudFixture fixture;
    fixture.store_signed_in_session();
    const std::string before = fixture.stored_refresh_token();
    fixture.cloud.script(kRefresh, c.status, c.body);
    EXPECT_EQ(fixture.ensure().error(), c.error);
    EXPECT_EQ(fixture.stored_refresh_token(), before);
    EXPECT_TRUE(fixture.ensure().has_value());
  }
}

// A disconnect while a refresh is in flight waits for it, so the refreshed
// session never comes back into the vault or the cache afterwards.
TEST(CloudSession, DisconnectWaitsForARefreshInFlight) {
  CloudFixture fixture({.refresh_delay_ms = 300});
  fixture.store_signed_in_session();
  auto refresh = std::async(std::launch::async, [&fixture] { return fixture.ensure(); });
  while (fixture.cloud.count(kRefresh) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(qz::testing::block_on(fixture.io.executor(), fixture.session.disconnect()).has_value());
  ASSERT_TRUE(refresh.get().has_value());
  EXPECT_EQ(fixture.vault.read_stored_session_json().value(), std::nullopt);
  EXPECT_EQ(fixture.session.load_stored_cloud_identity().error(),
            "Connect to Quillarbor Cloud before using collaboration.");
}

// After a restart the account is read from the vault without traffic, and the
// primed cache refreshes on the next use.
TEST(CloudSession, StoredIdentityPrimesADueCache) {
  CloudFixture fixture;
  fixture.store_signed_in_session();
  auto account = fixture.session.load_stored_cloud_identity();
  ASSERT_TRUE(account.has_value());
  EXPECT_EQ(account->account_id, "acct-7f3a");
  EXPECT_EQ(fixture.cloud.requests().size(), 0u);
  ASSERT_TRUE(fixture.ensure().has_value());
  EXPECT_EQ(fixture.cloud.count(kRefresh), 1);
}

}  // namespace
}  // namespace qz::remote::cloud
