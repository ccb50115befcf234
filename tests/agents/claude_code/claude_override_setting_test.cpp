#include "agents/claude_code/claude_override_setting.hpp"

#include <fstream>
#include <thread>

#include "core/json/parse.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::agents::claude_code {
namespace {

// Two overrides saved at the same time (a double click in the interface):
// each save is one whole read-modify-write, so the file always ends as one
// of the two documents and the other settings survive.
TEST(ClaudeOverrideSetting, ConcurrentSavesNeverMixTheFile) {
  testing::ScopedTempDir dir;
  std::ofstream(dir.path() / "settings.json") << R"({"theme":"dark"})";
  const std::string short_path = "/a";
  const std::string long_path = "/opt/" + std::string(4000, 'x') + "/claude";
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        if (!save_claude_binary_override(dir.path(), (t + i) % 2 == 0 ? short_path : long_path).has_value()) {
          ++failures;
        }
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures.load(), 0);
  const auto document = json::parse(testing::read_text_file(dir.path() / "settings.json"));
  ASSERT_TRUE(document.has_value()) << document.error().display();
  EXPECT_EQ(*document->find("theme")->as_string(), "dark");
  const auto saved = load_claude_binary_override(dir.path());
  ASSERT_TRUE(saved.has_value());
  EXPECT_TRUE(*saved == short_path || *saved == long_path);
  // No temporary file is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".settings.json")) << entry.path();
  }
}

}  // namespace
}  // namespace qz::agents::claude_code
