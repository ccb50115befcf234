/*
 * Fixes the JSON form of the answer to a save byte for byte: the key names, their order and the
 * nesting of config and sources.
 */
#include "monitor/monitor_records.hpp"

#include "core/json/codec.hpp"

namespace qz::monitor {
namespace {

TEST(MonitorRecordsTest, SaveAnswerGoldenJson) {
  // Both records are filled by position, 13 values each, so inserting or moving a field shifts the
  // meaning of the values after it.
  MonitorSaveResult saved{{"/p", true, "", "main", "openai", "gpt", "claude_code", "opus", "high", "02:00", false, 1,
                           2},
                          {{"src1", "/p", "prod", "http", "API", "{}", "", false, "https://x", true, "ERROR", 1, 2}}};
  EXPECT_EQ(json::encode_text(saved),
            R"({"config":{"projectPath":"/p","enabled":true,"gitRepoUrl":"","reportBranch":"main",)"
            R"("triageProvider":"openai","triageModel":"gpt","investigateAgentId":"claude_code",)"
            R"("investigateModel":"opus","investigateEffort":"high","scheduleTime":"02:00","autoInvestigate":false,)"
            R"("createdAt":1,"updatedAt":2},"sources":[{"id":"src1","projectPath":"/p","environment":"prod",)"
            R"("sourceType":"http","label":"API","configJson":"{}","secretRef":"","hasSecret":false,)"
            R"("envUrl":"https://x","enabled":true,"errorPatterns":"ERROR","createdAt":1,"updatedAt":2}]})");
  // An array is taken as a struct given by position, so the empty one is reported as having 0 of
  // 13 elements and not as the wrong type.
  const auto wrong = json::decode_text<MonitorConfig>("[]");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message(), "invalid length 0, expected struct MonitorConfig with 13 elements");
}

}  // namespace
}  // namespace qz::monitor
