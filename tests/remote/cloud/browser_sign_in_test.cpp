#include "remote/cloud/browser_sign_in.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "core/json/parse.hpp"
#include "remote/cloud/callback_listener.hpp"
#include "remote/cloud/cloud_fixture.hpp"
#include "remote/cloud/fake_browser.hpp"

namespace qz::remote::cloud {
namespace {

using testing::CloudFixture;
using testing::FakeBrowser;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct SignIn {
  explicit SignIn(qz::testing::FakeCloudOptions options = {}) : fixture(std::move(options)) {}
  CloudFixture fixture;
  FakeBrowser browser;

  Result<CloudAccountSummary, std::string> run(std::optional<std::string> hint = std::nullopt,
                                               SignInLimits limits = {}) {
    auto result = qz::testing::block_on(
        fixture.io.executor(), connect_quillarbor_cloud(fixture.session, browser.opener(), std::move(hint), limits));
    browser.join();
    return result;
  }

  // The member of the latest start request.
  [[nodiscard]] std::string sent_start_member(const std::string& key) {
    std::string value;
    for (const auto& request : fixture.cloud.requests()) {
      if (request.path != "/v1/auth/desktop/start") continue;
      auto body = json::parse(request.body);
      const json::Value* member = body->find(key);
      value = member->as_string() ? *member->as_string() : std::to_string(*member->as_u64());
    }
    return value;
  }
};

// The whole sign-in: the cloud checks PKCE and the proof, the desktop keeps
// the session and its identity, and a second sign-in registers the same key.
TEST(BrowserSignIn, SignsInAndKeepsTheDesktopIdentity) {
  SignIn sign_in;
  auto account = sign_in.run();
  ASSERT_TRUE(account.has_value()) << account.error();
  EXPECT_EQ(*account, (CloudAccountSummary{"acct-7f3a", true, "Ada Example"}));
  EXPECT_THAT(sign_in.browser.answer(), StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(sign_in.browser.answer(), HasSubstr("You\u2019re signed in to Quillarbor Cloud."));
  EXPECT_EQ(sign_in.sent_start_member("presentation_hint"), "sign_in");
  const int port = std::stoi(sign_in.sent_start_member("loopback_port"));
  EXPECT_GE(port, 49152);

  auto identity = sign_in.fixture.vault.read_desktop_identity();
  ASSERT_TRUE(identity.has_value() && identity->has_value());
  EXPECT_EQ((*identity)->size(), 43u);
  EXPECT_THAT(sign_in.fixture.session.load_stored_session(), ::testing::Optional(::testing::Ne(std::nullopt)));
  EXPECT_TRUE(sign_in.fixture.ensure().has_value());
  EXPECT_EQ(sign_in.fixture.cloud.count("/v1/auth/desktop/refresh"), 0);

  ASSERT_TRUE(sign_in.run("sign_up").has_value());
  EXPECT_EQ(sign_in.sent_start_member("presentation_hint"), "sign_up");
  const auto keys = sign_in.fixture.cloud.registered_keys();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], keys[1]);
}

// Callbacks that are not this attempt's get a 400 answer and end the
// sign-in with the parser's sentence; nothing is stored.
TEST(BrowserSignIn, RefusesForeignCallbacks) {
  struct Case {
    std::string name;
    std::function<std::string(const std::string&)> request_for;
    std::string error;
  } cases[] = {
      {"wrong state",
       [](const std::string& target) {
         std::string changed = target;
         changed.back() = changed.back() == 'A' ? 'B' : 'A';
         return "GET " + changed + " HTTP/1.1\r\n\r\n";
       },
       "The browser callback was malformed."},
      {"POST", [](const std::string& target) { return "POST " + target + " HTTP/1.1\r\n\r\n"; },
       "The browser callback was malformed."},
      {"another nonce",
       [](const std::string& target) {
         std::string changed = target;
         changed[std::string("/quillarbor/auth/callback/").size()] ^= 1;
         return "GET " + changed + " HTTP/1.1\r\n\r\n";
       },
       "The browser callback was not for this sign-in request."},
      {"nothing sent", [](const std::string&) { return std::string(); }, "The browser callback was malformed."},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignIn sign_in;
    sign_in.browser.request_for = c.request_for;
    EXPECT_EQ(sign_in.run().error(), c.error);
    EXPECT_THAT(sign_in.browser.answer(), StartsWith("HTTP/1.1 400 Bad Request\r\n"));
    EXPECT_EQ(sign_in.fixture.cloud.count("/v1/auth/desktop/exchange"), 0);
    EXPECT_EQ(sign_in.fixture.session.load_stored_session().value(), std::nullopt);
  }
}

// The callback listens on 127.0.0.1 alone, where the cloud sends the browser
// back; nothing answers on ::1 at that port.
TEST(CallbackListener, ListensOnTheIpv4LoopbackOnly) {
  boost::asio::io_context io;
  auto listener = CallbackListener::reserve(io.get_executor());
  ASSERT_TRUE(listener.has_value()) << listener.error();
  const auto reaches = [&](const boost::asio::ip::address& address) {
    boost::asio::ip::tcp::socket socket(io);
    boost::system::error_code error;
    socket.connect({address, listener->port()}, error);
    return !error;
  };
  EXPECT_TRUE(reaches(boost::asio::ip::address_v4::loopback()));
  EXPECT_FALSE(reaches(boost::asio::ip::address_v6::loopback()));
}

// A browser that connects and stays silent gets no answer, and the sign-in
// ends once the read limit passes.
TEST(BrowserSignIn, SilentCallbackTimesOut) {
  SignIn sign_in;
  sign_in.browser.request_for = [](const std::string&) { return std::string(FakeBrowser::kSilent); };
  EXPECT_EQ(sign_in.run(std::nullopt, SignInLimits{.callback_read = std::chrono::milliseconds(200)}).error(),
            "The browser callback timed out.");
  EXPECT_EQ(sign_in.browser.answer(), "");
}

// A start reply outside the contract stops before the browser opens.
TEST(BrowserSignIn, RefusesAnotherContract) {
  struct Case {
    qz::testing::FakeCloudOptions options;
  } cases[] = {
      {{.proof_domain = "Quillarbor-desktop-registration-v1"}},
      {{.proof_domain = "quillarbor-desktop-registration-v1x"}},
      {{.challenge_nonce = ""}},
      {{.challenge_nonce = "a=b"}},
      {{.challenge_nonce = "a+b"}},
      {{.auth_protocol_version = 2}},
  };
  for (auto& c : cases) {
    SignIn sign_in(c.options);
    EXPECT_EQ(sign_in.run().error(), "Quillarbor Cloud returned an unsupported Desktop authentication contract.");
    EXPECT_TRUE(sign_in.browser.opened().empty());
  }
}

// Once the browser has brought the authorization back it is answered with
// the page at once; what happens to the exchange afterwards is the
// command's outcome alone and stores nothing.
TEST(BrowserSignIn, BrowserIsAnsweredBeforeTheExchange) {
  SignIn rejected;
  rejected.fixture.cloud.script("/v1/auth/desktop/exchange", 500);
  EXPECT_EQ(rejected.run().error(), "Quillarbor Cloud rejected the request (HTTP 500).");
  const std::string answer = rejected.browser.answer();
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(answer, HasSubstr("<title>Return to Quillarbor</title>"));
  EXPECT_THAT(answer, HasSubstr("You\u2019re signed in to Quillarbor Cloud."));
  EXPECT_EQ(rejected.fixture.session.load_stored_session().value(), std::nullopt);

  SignIn other_account({.exchange_account_id = "acct-other"});
  EXPECT_EQ(other_account.run().error(), "Quillarbor Cloud returned an invalid native account.");
  EXPECT_EQ(other_account.fixture.session.load_stored_session().value(), std::nullopt);
}

// One sign-in at a time; the flag is cleared however an attempt ends.
TEST(BrowserSignIn, RunsOneAtATime) {
  SignIn sign_in;
  EXPECT_EQ(sign_in.run("SIGN_IN").error(), "Unsupported Quillarbor Cloud sign-in option.");
  sign_in.browser.visits = false;
  auto waiting = std::async(std::launch::async, [&sign_in] {
    return sign_in.run(std::nullopt, SignInLimits{.callback_wait = std::chrono::milliseconds(1500)});
  });
  while (sign_in.browser.opened().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  FakeBrowser second_browser;
  EXPECT_EQ(
      qz::testing::block_on(sign_in.fixture.io.executor(),
                            connect_quillarbor_cloud(sign_in.fixture.session, second_browser.opener(), std::nullopt))
          .error(),
      "A Quillarbor Cloud sign-in is already in progress.");
  EXPECT_THAT(waiting.get().error(), StartsWith("Quillarbor Cloud sign-in timed out."));
  sign_in.browser.visits = true;
  EXPECT_TRUE(sign_in.run().has_value());
}

}  // namespace
}  // namespace qz::remote::cloud
