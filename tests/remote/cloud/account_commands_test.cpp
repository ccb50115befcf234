#include "remote/cloud/account_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "remote/cloud/cloud_fixture.hpp"

namespace qz::remote::cloud {
namespace {

using qz::testing::block_on;
using testing::CloudFixture;
constexpr const char* kAccountPath = "/v1/auth/desktop/account";

// Not connected reads as null, but refreshing needs a connection; a damaged
// stored session is an error, not "not connected".
TEST(CloudAccountCommands, GetAndRefreshWithoutASession) {
  CloudFixture fixture;
  EXPECT_EQ(block_on(fixture.io.executor(), get_cloud_account(fixture.session)).value(), std::nullopt);
  EXPECT_EQ(block_on(fixture.io.executor(), refresh_cloud_account(fixture.session)).error(),
            "Connect to Quillarbor Cloud before using collaboration.");

  CloudFixture damaged;
  ASSERT_TRUE(damaged.vault.store_session_json("{not json").has_value());
  EXPECT_EQ(block_on(damaged.io.executor(), get_cloud_account(damaged.session)).error(),
            "Stored Cloud session is invalid. Connect to Quillarbor Cloud again.");
  EXPECT_TRUE(damaged.cloud.requests().empty());
}

// A refresh that changes the name or the e-mail flag updates both the
// answer and the stored session; a later read returns the new values.
TEST(CloudAccountCommands, RefreshStoresTheNewAccount) {
  CloudFixture fixture;
  fixture.store_signed_in_session();
  fixture.cloud.set_account({.account_id = "acct-7f3a", .email_verified = false, .display_name = std::nullopt});
  auto refreshed = block_on(fixture.io.executor(), refresh_cloud_account(fixture.session));
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error();
  EXPECT_EQ(*refreshed, (CloudAccountSummary{"acct-7f3a", false, std::nullopt}));
  EXPECT_EQ(fixture.session.load_stored_session().value()->account.display_name, std::nullopt);
  CredentialVault reopened(fixture.store);
  CloudSessionService restarted(
      reopened, [] { return cloud_endpoints(std::nullopt, std::nullopt); }, [] { return std::chrono::nanoseconds(0); });
  EXPECT_EQ(block_on(fixture.io.executor(), get_cloud_account(restarted)).value(), refreshed.value());
}

// The account fetch's refusals name the status and a hint; another account
// leaves cache and vault with the old one.
TEST(CloudAccountCommands, RefreshReportsRefusals) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {401, "{}",
       "Quillarbor Cloud could not refresh account status (HTTP 401). Sign in to Quillarbor Cloud again, then retry."},
      {503, "{}",
       "Quillarbor Cloud could not refresh account status (HTTP 503). Quillarbor Cloud is temporarily unavailable. Try "
       "again shortly."},
      {500, "{}", "Quillarbor Cloud could not refresh account status (HTTP 500). Try again shortly."},
      {200, "[]", "Quillarbor Cloud returned an invalid response."},
      {200, R"({"account":{"account_id":"someone-else","email_verified":true}})",
       "Quillarbor Cloud returned an invalid native account."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    CloudFixture fixture;
    fixture.store_signed_in_session();
    fixture.cloud.script(kAccountPath, c.status, c.body);
    EXPECT_EQ(block_on(fixture.io.executor(), refresh_cloud_account(fixture.session)).error(), c.error);
    EXPECT_EQ(fixture.session.load_stored_cloud_identity()->account_id, "acct-7f3a");
  }
}

// The pages open on the web host without a session; the browser's failure
// has the page's own sentence.
TEST(CloudAccountCommands, OpensTheCloudPages) {
  CloudFixture fixture;
  std::vector<std::string> opened;
  BrowserOpener recorder = [&opened](std::string_view url) -> Result<void, std::string> {
    opened.emplace_back(url);
    return {};
  };
  BrowserOpener broken = [](std::string_view) -> Result<void, std::string> { return fail(std::string("no")); };
  ASSERT_TRUE(block_on(fixture.io.executor(), open_cloud_account_page(fixture.session, recorder)).has_value());
  ASSERT_TRUE(block_on(fixture.io.executor(), open_cloud_devices_page(fixture.session, recorder)).has_value());
  EXPECT_EQ(opened, (std::vector<std::string>{"http://" + fixture.cloud.web_host() + "/",
                                              "http://" + fixture.cloud.web_host() + "/account/devices"}));
  EXPECT_EQ(block_on(fixture.io.executor(), open_cloud_account_page(fixture.session, broken)).error(),
            "Could not open Quillarbor Cloud in your browser.");
  EXPECT_EQ(block_on(fixture.io.executor(), open_cloud_devices_page(fixture.session, broken)).error(),
            "Could not open Quillarbor Cloud Devices in your browser.");
  EXPECT_TRUE(fixture.cloud.requests().empty());
}

// Disconnect removes the session and keeps the desktop identity.
TEST(CloudAccountCommands, DisconnectKeepsTheIdentity) {
  CloudFixture fixture;
  fixture.store_signed_in_session();
  ASSERT_TRUE(fixture.vault.store_desktop_identity("seed-text").has_value());
  ASSERT_TRUE(fixture.ensure().has_value());
  ASSERT_TRUE(block_on(fixture.io.executor(), disconnect_cloud(fixture.session)).has_value());
  EXPECT_EQ(block_on(fixture.io.executor(), get_cloud_account(fixture.session)).value(), std::nullopt);
  EXPECT_EQ(fixture.vault.read_desktop_identity().value(), std::optional<std::string>("seed-text"));
  EXPECT_EQ(fixture.ensure().error(), "Connect to Quillarbor Cloud before using collaboration.");
}

}  // namespace
}  // namespace qz::remote::cloud
