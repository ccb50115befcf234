// `set_window_attention` through the shell bridge: the main window's state
// (listed by GET /windows) and the request the interface receives.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/shell/window_attention.hpp"
#include "lib/bridge_call_fixture.hpp"

namespace qz::lib::window_attention_bridge_test {
namespace {

using ::testing::HasSubstr;

class WindowAttentionBridgeTest : public qz::testing::BridgeCallFixture {
 protected:
  // Reads the window state by a separate request, so the tests don't rely on the command's own
  // reply.
  qz::testing::HttpReply windows() {
    return request(boost::beast::http::verb::get, "/windows", "");
  }
};

TEST_F(WindowAttentionBridgeTest, SetsAndWithdrawsTheMainWindowsAttentionAndTellsTheInterface) {
  // Opened before the first command, so that the event it causes is not missed.
  qz::testing::TestEventStream events(bridge_->port(), bridge_->token(), "main");

  auto reply = call("set_window_attention", R"({"active":true})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, "null");
  EXPECT_THAT(windows().body, HasSubstr(R"("attention":true)"));
  // With no frame, the empty fallback fails the match instead of reading an empty optional.
  EXPECT_THAT(events.next_frame().value_or(""),
              HasSubstr(R"({"event":"shell:request-attention","payload":{"active":true}})"));

  reply = call("set_window_attention", R"({"active":false})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_THAT(windows().body, HasSubstr(R"("attention":false)"));
  // The very next frame must be the withdrawal, so an extra event in between would fail here.
  EXPECT_THAT(events.next_frame().value_or(""), HasSubstr(R"("payload":{"active":false})"));
}

// The string "yes" is not converted to a boolean. Both calls answer 422, and the window's
// attention stays off.
TEST_F(WindowAttentionBridgeTest, AMissingOrNonBooleanArgumentIsRefused) {
  EXPECT_EQ(call("set_window_attention", "{}").status, 422);
  EXPECT_EQ(call("set_window_attention", R"({"active":"yes"})").status, 422);
  EXPECT_THAT(windows().body, HasSubstr(R"("attention":false)"));
}

// Calls the function directly, without the bridge. The request must neither fall to the splash
// window nor create a main window.
TEST(WindowAttention, WithoutAMainWindowNothingHappens) {
  shell::ApplicationHandle app;
  auto splash = app.create_window("splash");
  commands::request_main_window_attention(app, true);
  EXPECT_FALSE(splash->wants_attention());
  EXPECT_TRUE(app.get_window("main") == nullptr);
}

}  // namespace
}  // namespace qz::lib::window_attention_bridge_test
