// Each provider's streamed chat body, byte for byte: key order, defaults,
// the thinking and reasoning switches, roles and the three part kinds.

#include "assistant/chat_request_bodies.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/codec.hpp"

namespace qz::assistant {
namespace {

// Encodes one shared history through the three body builders and compares the whole JSON text, so
// a moved, added or missing key fails a test. The history is constant and holds each part kind, a
// plain string content and an empty part list under the role `system`. Passing it to every builder
// shows where the providers differ: in role names, in how files are wrapped and in where the
// system prompt goes. Changing it means changing the expected text in all three tests.
const std::vector<ChatMessage> kHistory = {
    {"user", ChatContent(std::vector<ContentPart>{TextPart{"look"}, ImagePart{"image/png", "iVBO"},
                                                  DocumentPart{"application/pdf", "JVBE"}})},
    {"assistant", ChatContent(std::string("seen"))},
    {"system", ChatContent(std::vector<ContentPart>{})},
};

TEST(ChatRequestBodies, AnthropicBlocksDefaultLimitAndThinking) {
  // With no limit given, 8192 is written. The history's own `system` message stays in the list
  // beside the top-level `system` key, and its empty part list is written as `[]`.
  EXPECT_EQ(json::encode_text(build_anthropic_request_body("claude-x", std::nullopt, "", kHistory, std::nullopt)),
            R"({"model":"claude-x","max_tokens":8192,"system":"","messages":[)"
            R"({"role":"user","content":[{"type":"text","text":"look"},)"
            R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"iVBO"}},)"
            R"({"type":"document","source":{"type":"base64","media_type":"application/pdf","data":"JVBE"}}]},)"
            R"({"role":"assistant","content":"seen"},{"role":"system","content":[]}],"stream":true})");
  const struct {
    // `max` and `low` turn into the adaptive type plus an effort with the same word, and `off`
    // into the disabled type. `High` and the empty string add no key, so the words are matched by
    // exact case and an unknown one is dropped without an error.
    std::optional<std::string_view> thinking;
    const char* tail;
  } cases[] = {
      {"off", R"("stream":true,"thinking":{"type":"disabled"}})"},
      {"max", R"("stream":true,"thinking":{"type":"adaptive"},"output_config":{"effort":"max"}})"},
      {"low", R"("stream":true,"thinking":{"type":"adaptive"},"output_config":{"effort":"low"}})"},
      {"High", R"("stream":true})"},
      {"", R"("stream":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.thinking.value_or("none")));
    // The limit 0 is a given value and is sent as 0; it does not fall back to 8192 as a missing
    // one does.
    const std::string body = json::encode_text(build_anthropic_request_body("m", 0, "s", {}, c.thinking));
    EXPECT_EQ(body, std::string(R"({"model":"m","max_tokens":0,"system":"s","messages":[],)") + c.tail);
  }
}

TEST(ChatRequestBodies, OpenAiPartsAsDataUrlsAndTheReasoningSwitch) {
  // The system prompt becomes the first message, ahead of the history. Mime type and data are
  // joined into one URL, so `image/png` and `iVBO` give `data:image/png;base64,iVBO`. The document
  // part has no name of its own and is sent as `document`.
  EXPECT_EQ(json::encode_text(build_openai_request_body("gpt-5-mini", "sys", kHistory, 64, true)),
            R"({"model":"gpt-5-mini","messages":[{"role":"system","content":"sys"},)"
            R"({"role":"user","content":[{"type":"text","text":"look"},)"
            R"({"type":"image_url","image_url":{"url":"data:image/png;base64,iVBO"}},)"
            R"({"type":"file","file":{"filename":"document","file_data":"data:application/pdf;base64,JVBE"}}]},)"
            R"({"role":"assistant","content":"seen"},{"role":"system","content":[]}],)"
            R"("stream":true,"stream_options":{"include_usage":true},"max_completion_tokens":64,)"
            R"("reasoning_effort":"medium"})");
  // A missing limit and a false switch leave their keys out altogether, while an empty system
  // prompt still sends its message.
  EXPECT_EQ(json::encode_text(build_openai_request_body("gpt-4.1", "", {}, std::nullopt, false)),
            R"({"model":"gpt-4.1","messages":[{"role":"system","content":""}],"stream":true,)"
            R"("stream_options":{"include_usage":true}})");
  EXPECT_TRUE(wants_medium_reasoning("gpt-5-mini"));
  EXPECT_FALSE(wants_medium_reasoning("gpt-4.1"));
  // The model name is compared by exact case.
  EXPECT_FALSE(wants_medium_reasoning("GPT-5"));
}

TEST(ChatRequestBodies, GeminiRolesInlineDataAndTheOptionalLimit) {
  // `assistant` is renamed to `model`, while `user` and `system` pass unchanged. A string content
  // becomes a single text part, because each entry here carries a `parts` array.
  EXPECT_EQ(json::encode_text(build_gemini_request_body("sys", kHistory, std::nullopt)),
            R"({"system_instruction":{"parts":[{"text":"sys"}]},"contents":[)"
            R"({"role":"user","parts":[{"text":"look"},{"inlineData":{"mimeType":"image/png","data":"iVBO"}},)"
            R"({"inlineData":{"mimeType":"application/pdf","data":"JVBE"}}]},)"
            R"({"role":"model","parts":[{"text":"seen"}]},{"role":"system","parts":[]}]})");
  // The limit 0 still writes `generationConfig`; the missing limit above leaves the whole object
  // out.
  EXPECT_EQ(json::encode_text(build_gemini_request_body("", {}, 0)),
            R"({"system_instruction":{"parts":[{"text":""}]},"contents":[],"generationConfig":{"maxOutputTokens":0}})");
}

}  // namespace
}  // namespace qz::assistant
