/*
 * Checks the helper that turns mode names into option objects and the ones that step a directory
 * iterator to the next file with a given extension.
 */
#include "agents/acp/acp_helpers.hpp"

#include <gmock/gmock.h>

#include <set>

#include "core/json/writer.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::agents::acp {
namespace {

// Names become option objects in order, appended after what is there.
TEST(AcpHelpersTest, ModeOptionObjects) {
  json::Array out{json::Value("kept")};
  build_mode_option_objects({"build", "plan"}, out);
  EXPECT_EQ(json::to_string(json::Value(out)),
            R"(["kept",{"value":"build","displayName":"build","description":""},{"value":"plan","displayName":"plan","description":""}])");
}

// Only the exact extension counts, compared case-sensitively.
TEST(AcpHelpersTest, EntriesByExtension) {
  qz::testing::ScopedTempDir dir;
  // The name "ndjson" has no extension at all, and that of d.ndjson.bak is .bak.
  for (const char* name : {"a.ndjson", "b.NDJSON", "c.json", "d.ndjson.bak", "ndjson", "e.ndjson"}) {
    qz::testing::write_text_file(dir.path() / name, "x");
  }
  // A set, because a directory is listed in no particular order.
  std::set<std::string> wire_logs;
  std::filesystem::directory_iterator listing(dir.path());
  while (auto next = next_ndjson_entry(listing)) wire_logs.insert(next->filename().string());
  EXPECT_EQ(wire_logs, (std::set<std::string>{"a.ndjson", "e.ndjson"}));
  // The first walk used up its iterator, so the second helper needs a new one.
  std::filesystem::directory_iterator again(dir.path());
  auto json = next_json_entry(again);
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(json->filename(), "c.json");
  EXPECT_EQ(next_json_entry(again), std::nullopt);
}

}  // namespace
}  // namespace qz::agents::acp
