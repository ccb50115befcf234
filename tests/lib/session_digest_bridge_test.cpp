// The session digest through the shell bridge against a real main database
// and the loopback provider fake: two calls on one session at once.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "fakes/fake_provider.hpp"
#include "lib/bridge_call_fixture.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::lib {
namespace {

using qz::testing::FakeProvider;
using qz::testing::ProviderAnswer;
using qz::testing::ProviderRequest;
using qz::testing::ScopedEnv;
using ::testing::HasSubstr;

std::string chat_answer(std::string_view content) {
  std::string text;
  json::Writer writer(text);
  writer.string(content);
  return R"({"choices":[{"message":{"role":"assistant","content":)" + text +
         R"(}}],"usage":{"prompt_tokens":10,"completion_tokens":5}})";
}

class SessionDigestBridgeTest : public qz::testing::MainDatabaseBridgeFixture {
 protected:
  void SetUp() override {
    MainDatabaseBridgeFixture::SetUp();
    qz::testing::write_text_file(data_dir_.path() / "settings.json",
                                 R"({"changelogEnabled": true, "changelogProvider": "openai", )"
                                 R"("changelogModel": "gpt-5.4-mini", "apiKeys": {"openai": "sk-test"}})");
    sql("INSERT INTO sessions (id, name, project_path, status, created_at) VALUES ('s', 'S', '/p', 'idle', '2026')");
  }
  void sql(const std::string& statement) {
    auto done = state_->database->with_connection([&](storage::Connection& c) -> Result<void> {
      QZ_TRY_VOID(storage::with_context(storage::execute_sql_with_params(c, statement), "seed: "));
      return {};
    });
    ASSERT_TRUE(done.has_value()) << done.error().display();
  }
  void entry(int turn, const std::string& headline) {
    sql("INSERT INTO changelog_entries (id, session_id, timestamp, headline, description, category, files_changed, "
        "turn_index) VALUES ('e" +
        std::to_string(turn) + "', 's', '2026-01-0" + std::to_string(turn + 1) + "', '" + headline +
        "', 'd', 'feature', '[]', " + std::to_string(turn) + ")");
  }

  qz::testing::ScopedTempDir data_dir_;
  ScopedEnv data_env_{"QUILLARBOR_APP_DATA_DIR", data_dir_.path().string()};
};

// The call that read only the first turn answers last: each call answers
// the digest it made, and the row it wrote last stays, covering the first
// turn only, so the next call folds the second turn again.
TEST_F(SessionDigestBridgeTest, TheLastOfTwoCallsAtOnceLeavesItsDigest) {
  std::promise<void> first_asked;
  std::promise<void> release_first;
  auto released = release_first.get_future().share();
  FakeProvider provider([&, released](const ProviderRequest& request) {
    if (request.body.find("Second step") != std::string::npos) return ProviderAnswer::json(200, chat_answer("Digest B"));
    first_asked.set_value();
    released.wait();
    return ProviderAnswer::json(200, chat_answer("Digest A"));
  });
  ScopedEnv base("QUILLARBOR_PROVIDER_API_BASE", provider.url());
  entry(0, "First step");

  auto first = std::async(std::launch::async, [&] { return call("generate_session_digest", R"({"sessionId":"s"})"); });
  ASSERT_EQ(first_asked.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  entry(1, "Second step");
  const auto second = call("generate_session_digest", R"({"sessionId":"s"})");
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_THAT(second.body, HasSubstr("Digest B"));
  EXPECT_THAT(second.body, HasSubstr(R"("lastTurnIndex":1)"));
  release_first.set_value();
  const auto answered = first.get();
  ASSERT_EQ(answered.status, 200) << answered.body;
  EXPECT_THAT(answered.body, HasSubstr("Digest A"));
  EXPECT_THAT(answered.body, HasSubstr(R"("lastTurnIndex":0)"));

  const auto stored = call("get_session_digest", R"({"sessionId":"s"})");
  EXPECT_THAT(stored.body, HasSubstr("Digest A"));
  EXPECT_THAT(stored.body, HasSubstr(R"("lastTurnIndex":0)"));
}

// A heading is compared by the full lower case of its letters: a capital I
// with a dot lowers to "i" and a combining dot, so "\u0130nprogress" is a
// heading of its own, not the known in-progress section.
TEST_F(SessionDigestBridgeTest, AHeadingIsComparedByTheFullLowerCaseOfItsLetters) {
  FakeProvider provider([](const ProviderRequest&) {
    return ProviderAnswer::json(200, chat_answer("{\"Objective:\": \"X\", \"\u0130nprogress\": \"y\"}"));
  });
  ScopedEnv base("QUILLARBOR_PROVIDER_API_BASE", provider.url());
  entry(0, "First step");

  const auto answered = call("generate_session_digest", R"({"sessionId":"s"})");
  ASSERT_EQ(answered.status, 200) << answered.body;
  const auto digest = json::parse(answered.body);
  ASSERT_TRUE(digest.has_value()) << answered.body;
  ASSERT_TRUE(digest->is_object()) << answered.body;
  const auto* text = digest->as_object()->find("digest");
  ASSERT_NE(text, nullptr);
  ASSERT_NE(text->as_string(), nullptr);
  EXPECT_EQ(*text->as_string(), "## Objective\nX\n\n## \u0130nprogress\ny");
}

}  // namespace
}  // namespace qz::lib
