// The cloud account through the real application and its bridge, pointed at
// the loopback stand-in of the cloud, with a stand-in xdg-open that follows
// the sign-in page to the desktop's callback as a browser would.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include "fakes/cloud/fake_cloud.hpp"
#include "lib/app_process.hpp"

namespace qz::lib::testing {
namespace {

using ::testing::HasSubstr;
constexpr const char* kAccountJson = R"({"accountId":"acct-7f3a","emailVerified":true,"displayName":"Ada Example"})";

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

class CloudAccountBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto tools = sandbox_.root() / "tools";
    std::filesystem::create_directories(tools);
    // A moment's pause before following, so a second sign-in meets the first;
    // the page the desktop answers is kept, as the browser would show it.
    write_text_file(tools / "xdg-open",
                    "#!/bin/sh\nsleep 0.5\nexec curl -s -L --max-time 20 -o \"$(dirname \"$0\")/shown.html\" \"$1\"\n");
    ::chmod((tools / "xdg-open").c_str(), 0755);
    sandbox_.set_env("PATH", tools.string() + ":/usr/bin:/bin");
    sandbox_.set_env("QUILLARBOR_CLOUD_API_BASE", cloud_.base_url());
    sandbox_.set_env("QUILLARBOR_CLOUD_WEB_HOST", cloud_.web_host());
  }

  // Starts the application and waits for its bridge.
  void start() {
    app_ = std::make_unique<AppProcess>(sandbox_, std::vector<std::string>{});
    auto bridge = app_->wait_for_bridge();
    ASSERT_TRUE(bridge.has_value());
    bridge_ = *bridge;
  }
  void stop() {
    app_->send_signal(SIGTERM);
    EXPECT_EQ(app_->wait(), 0);
    app_.reset();
  }
  std::string call(const std::string& command) { return AppProcess::invoke(bridge_, command).body; }

  AppSandbox sandbox_;
  qz::testing::FakeCloud cloud_;
  std::unique_ptr<AppProcess> app_;
  AppProcess::Bridge bridge_;
};

TEST_F(CloudAccountBridgeTest, SignInSurvivesARestartAndDisconnectKeepsTheIdentity) {
  start();
  auto first = std::async(std::launch::async, [this] { return call("connect_quillarbor_cloud"); });
  while (cloud_.count("/v1/auth/desktop/start") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(call("connect_quillarbor_cloud"), "\"A Quillarbor Cloud sign-in is already in progress.\"");
  ASSERT_EQ(first.get(), kAccountJson);
  EXPECT_EQ(call("get_quillarbor_cloud_account"), kAccountJson);
  stop();

  start();
  EXPECT_EQ(call("get_quillarbor_cloud_account"), kAccountJson);
  EXPECT_EQ(cloud_.requests().back().path, "/v1/auth/desktop/account");  // nothing new after the sign-in
  EXPECT_EQ(call("refresh_quillarbor_cloud_account"), kAccountJson);
  EXPECT_EQ(cloud_.count("/v1/auth/desktop/refresh"), 1);

  cloud_.script("/v1/auth/desktop/account", 401);
  EXPECT_EQ(call("refresh_quillarbor_cloud_account"),
            "\"Quillarbor Cloud could not refresh account status (HTTP 401). Sign in to Quillarbor Cloud again, then "
            "retry.\"");

  EXPECT_EQ(call("disconnect_quillarbor_cloud"), "null");
  EXPECT_EQ(call("get_quillarbor_cloud_account"), "null");
  ASSERT_EQ(call("connect_quillarbor_cloud"), kAccountJson);
  const auto keys = cloud_.registered_keys();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], keys[1]);
  stop();

  const auto folder = sandbox_.data_dir() / "credentials";
  EXPECT_EQ(mode_of(folder), 0700u);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    ++files;
    EXPECT_EQ(mode_of(entry.path()), 0600u);
    const std::string stored = read_text_file(entry.path());
    for (const char* secret : {"refresh-", "access-", "acct-7f3a", "desktop_identity"}) {
      EXPECT_EQ(stored.find(secret), std::string::npos) << secret;
    }
  }
  EXPECT_EQ(files, 1);
}

// The browser that brought the authorization back shows the page even when
// the desktop's exchange then fails; the command answers the failure.
TEST_F(CloudAccountBridgeTest, BrowserKeepsThePageWhenTheExchangeFails) {
  cloud_.script("/v1/auth/desktop/exchange", 500);
  start();
  EXPECT_EQ(call("connect_quillarbor_cloud"), "\"Quillarbor Cloud rejected the request (HTTP 500).\"");
  EXPECT_THAT(read_text_file(sandbox_.root() / "tools" / "shown.html"),
              HasSubstr("You\u2019re signed in to Quillarbor Cloud."));
  EXPECT_EQ(call("get_quillarbor_cloud_account"), "null");
  stop();
}

// The cloud may write the sign-in page's transaction id in any UUID form;
// the desktop opens the page for each of them.
TEST_F(CloudAccountBridgeTest, SignInPageTakesTheTransactionIdInAnyUuidForm) {
  start();
  const std::function<std::string(const std::string&)> forms[] = {
      [](const std::string& id) {
        std::string digits;
        for (const char c : id) {
          if (c != '-') digits += c;
        }
        return digits;
      },
      [](const std::string& id) { return "%7B" + id + "%7D"; },
      [](const std::string& id) { return "urn:uuid:" + id; },
      [](const std::string& id) {
        std::string upper = id;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return upper;
      },
  };
  for (const auto& form : forms) {
    cloud_.set_options({.browser_transaction_text = form});
    const std::string written = form("7d1c0f6e-3b8a-4c2e-9f5d-000000000000");
    SCOPED_TRACE(written);
    EXPECT_EQ(call("connect_quillarbor_cloud"), kAccountJson);
    EXPECT_EQ(call("disconnect_quillarbor_cloud"), "null");
  }
  stop();
}

}  // namespace
}  // namespace qz::lib::testing
