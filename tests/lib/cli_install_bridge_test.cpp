// Installing an agent's CLI through the shell bridge, with a stand-in npm on
// PATH (no registry is reached): what the installer prints reaches the main
// window's event stream line by line while the call waits for its end.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "lib/bridge_call_fixture.hpp"
#include "support/bridge_test_client.hpp"
#include "support/event_frames.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::lib {
namespace {

using qz::testing::ScopedEnv;
using ::testing::HasSubstr;

class CliInstallBridgeTest : public qz::testing::BridgeCallFixture {
 protected:
  void install_npm(const std::string& body) {
    const auto npm = bin_.path() / "npm";
    qz::testing::write_text_file(npm, "#!/bin/sh\n" + body);
    ::chmod(npm.c_str(), 0755);
  }

  qz::testing::ScopedTempDir bin_;
  qz::testing::ScopedTempDir home_dir_;
  ScopedEnv home_{"HOME", home_dir_.path().string()};
  ScopedEnv path_{"PATH", bin_.path().string() + ":/usr/bin:/bin"};
  ScopedEnv registry_{"QUILLARBOR_NPM_REGISTRY", std::nullopt};
};

// An installer's output is not capped: a line printed after 17 MiB of others
// still reaches the window, and the call answers with the exit code. The
// events of one call are all on the stream before its answer, so a second
// install's line marks where the first one's end.
TEST_F(CliInstallBridgeTest, EveryLineReachesTheWindowHoweverMuchTheInstallerPrints) {
  qz::testing::TestEventStream events(bridge_->port(), bridge_->token(), "main");
  install_npm("yes \"$(printf '%01023d' 0)\" | head -n 17408\necho 'the last line'\n");
  const auto reply = call("install_or_update_cli", R"({"agent":"codex"})");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_THAT(reply.body, HasSubstr(R"("success":true,"exitCode":0)"));

  install_npm("echo 'second install'\n");
  EXPECT_EQ(call("install_or_update_cli", R"({"agent":"opencode"})").status, 200);
  const std::string seen = qz::testing::read_frames_until(events, "second install", std::chrono::seconds(120));
  EXPECT_THAT(seen, HasSubstr(R"({"agent":"opencode","line":"second install","stream":"stdout"})"));
  EXPECT_THAT(seen, HasSubstr(R"({"agent":"codex","line":"the last line","stream":"stdout"})"));
}

}  // namespace
}  // namespace qz::lib
