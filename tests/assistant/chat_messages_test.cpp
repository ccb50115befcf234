// The chat history as the interface sends it, decoded as the command's
// argument decoder does, and the stream event payloads.

#include "assistant/chat_messages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/codec.hpp"
#include "core/json/parse.hpp"

namespace qz::assistant {
namespace {

// Turns history text into messages in two steps, a JSON parse and then a typed decode, and
// compares the outcome with values built by hand. A parse failure is reported as a failed
// expectation with the text, while a decode failure is returned so that the refusal test can read
// its message. The last test goes the other way: it encodes stream events and compares the exact
// text. The tests share no state, so their order does not matter.
Result<std::vector<ChatMessage>, json::JsonError> decode_history(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return json::decode<std::vector<ChatMessage>>(*value);
}

TEST(ChatHistory, DecodesBothContentFormsWithTheTagAnywhere) {
  // The tag stands last, in the middle and first among the keys of the three parts, so the decoder
  // cannot rely on meeting it before the other fields. The keys `n` and `extra` belong to no type
  // and are skipped. The first content looks partly like an array but is a string, and must stay
  // one.
  auto history = decode_history(
      R"([{"role":"user","content":"hi [\"not parts\"]","n":1},)"
      R"({"role":"assistant","content":[]},)"
      R"({"content":[{"text":"a","type":"text","extra":true},{"data":"QUJD","mime_type":"image/png","type":"image"},)"
      R"({"type":"document","mime_type":"application/pdf","data":"JVBE"}],"role":"user"}])");
  ASSERT_TRUE(history.has_value()) << history.error().display();
  // An empty array must stay an empty part list and not become an empty string. The parts take the
  // mime type before the data, although the JSON gives them in both orders.
  const std::vector<ChatMessage> expected = {
      {"user", ChatContent(std::string("hi [\"not parts\"]"))},
      {"assistant", ChatContent(std::vector<ContentPart>{})},
      {"user", ChatContent(std::vector<ContentPart>{TextPart{"a"}, ImagePart{"image/png", "QUJD"},
                                                    DocumentPart{"application/pdf", "JVBE"}})},
  };
  EXPECT_EQ(*history, expected);
  EXPECT_EQ(decode_history("[]").value(), std::vector<ChatMessage>{});
}

TEST(ChatHistory, RefusesWithTheDecodersMessages) {
  const std::string untagged(kUntaggedChatContentError);
  const struct {
    const char* history;
    // Whatever is wrong inside `content`, the same untagged message comes back, even for a good
    // text part followed by an image without data. `Image` is refused although its fields are
    // complete, so tags are case-sensitive. `[{}]` lacks both fields and names `role`, which is
    // therefore reported first.
    std::string message;
  } cases[] = {
      {R"([{"role":"user","content":[{"type":"Image","mime_type":"a","data":"b"}]}])", untagged},
      {R"([{"role":"user","content":[{"type":"video"}]}])", untagged},
      {R"([{"role":"user","content":[{"type":"text","text":"ok"},{"type":"image","mime_type":"a"}]}])", untagged},
      {R"([{"role":"user","content":[{"type":"text","text":5}]}])", untagged},
      {R"([{"role":"user","content":[{"text":"no tag"}]}])", untagged},
      {R"([{"role":"user","content":{"text":"x"}}])", untagged},
      {R"([{"role":"user","content":null}])", untagged},
      {R"([{"content":"x"}])", "missing field `role`"},
      {R"([{}])", "missing field `role`"},
      {R"([{"role":"user"}])", "missing field `content`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.history);
    auto history = decode_history(c.history);
    ASSERT_FALSE(history.has_value());
    EXPECT_EQ(history.error().message(), c.message);
  }
  EXPECT_NE(decode_history(R"([{"role":7,"content":"x"}])").error().message().find("expected a string"),
            std::string::npos);
}

TEST(AssistantStreamEvent, WritesTheTypeFirstThenTheVariantsKeys) {
  EXPECT_EQ(json::encode_text(AssistantStreamEvent(stream_event::Done{"whole", 12, 345})),
            R"({"type":"done","content":"whole","inputTokens":12,"outputTokens":345})");
  EXPECT_EQ(json::encode_text(AssistantStreamEvent(stream_event::Delta{"ș"})), R"({"type":"delta","text":"ș"})");
  EXPECT_EQ(json::encode_text(AssistantStreamEvent(stream_event::Error{"bad"})), R"({"type":"error","message":"bad"})");
  EXPECT_EQ(json::encode_text(AssistantStreamEvent(stream_event::Cancelled{"so far"})),
            R"({"type":"cancelled","content":"so far"})");
}

}  // namespace
}  // namespace qz::assistant
