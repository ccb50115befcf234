// The loop-metrics log through the bridge of a running core, with the
// interface's calls arriving at once: they are taken one at a time, so a
// project keeps one hash while its key file is first made, and a new week
// brings one session_returned however many openings report it together.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json/parse.hpp"
#include "lib/app_process.hpp"
#include "storage/connection.hpp"
#include "support/text_file.hpp"

namespace qz::lib::testing {
namespace {

// `count` calls of the same command, each on its own connection, all at once.
void invoke_together(const AppProcess::Bridge& bridge, const std::string& command, const std::string& arguments,
                     int count) {
  std::vector<std::thread> callers;
  std::vector<int> statuses(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    callers.emplace_back([&, i] {
      statuses[static_cast<std::size_t>(i)] = AppProcess::invoke(bridge, command, arguments, 60).status;
    });
  }
  for (auto& caller : callers) caller.join();
  for (int status : statuses) EXPECT_EQ(status, 200) << command << " " << arguments;
}

std::vector<json::Value> events(const AppProcess::Bridge& bridge) {
  const auto reply = AppProcess::invoke(bridge, "list_loop_events", "{}", 60);
  EXPECT_EQ(reply.status, 200) << reply.body;
  auto parsed = json::parse(reply.body);
  if (!parsed.has_value() || parsed->as_array() == nullptr) return {};
  return *parsed->as_array();
}

std::string text_of(const json::Value& event, std::string_view key) {
  const auto* member = event.find(key);
  return member != nullptr && member->as_string() != nullptr ? *member->as_string() : std::string();
}

TEST(LoopMetricsBridgeTest, CallsAtOnceKeepOneHashAndOneReturnPerWeek) {
  AppSandbox sandbox;
  std::filesystem::create_directories(sandbox.data_dir());
  qz::testing::write_text_file(sandbox.data_dir() / "settings.json", R"({"loopMetricsEnabled": true})");
  AppProcess app(sandbox, {});
  auto bridge = app.wait_for_bridge();
  ASSERT_TRUE(bridge.has_value());
  const auto key = sandbox.data_dir() / "loop-metrics.key";
  auto database = storage::Connection::open(sandbox.database().string());
  ASSERT_TRUE(database.has_value());

  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // No key yet: every call of the burst finds none, and the first one
    // makes it.
    std::filesystem::remove(key);
    const std::string project = "/work/project-" + std::to_string(round);
    invoke_together(*bridge, "record_loop_event", R"({"event":"spec_saved","projectPath":")" + project + R"("})", 16);
    std::set<std::string> hashes;
    for (const auto& event : events(*bridge)) {
      if (text_of(event, "event") == "spec_saved") hashes.insert(text_of(event, "projectIdHash"));
    }
    EXPECT_EQ(hashes.size(), 1u);
    ASSERT_TRUE(database->execute_batch("DELETE FROM loop_events").has_value());

    // Opened in an earlier week, then opened again by a burst: one return.
    const std::string opened = R"({"event":"project_opened","projectPath":")" + project + R"("})";
    ASSERT_EQ(AppProcess::invoke(*bridge, "record_loop_event", opened, 60).status, 200);
    ASSERT_TRUE(database->execute_batch("UPDATE loop_events SET week = '2020-W01'").has_value());
    invoke_together(*bridge, "record_loop_event", opened, 16);
    std::size_t returns = 0;
    for (const auto& event : events(*bridge)) returns += text_of(event, "event") == "session_returned" ? 1 : 0;
    EXPECT_EQ(returns, 1u);
    ASSERT_TRUE(database->execute_batch("DELETE FROM loop_events").has_value());
  }
}

}  // namespace
}  // namespace qz::lib::testing
