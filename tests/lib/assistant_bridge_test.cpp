// The assistant's commands through the shell bridge against a real main
// database and the loopback provider fake: a streamed chat seen on /events
// and in the API-call log, its refusal and its cancellation, the speech
// commands, OpenRouter's catalogue and key test; the log listed, summed,
// cleaned up by age, and an age that is not a whole number of days refused
// by name.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "agents/app_state.hpp"
#include "assistant/assistant_service.hpp"
#include "assistant/assistant_streams.hpp"
#include "assistant/openrouter_models.hpp"
#include "fakes/fake_provider.hpp"
#include "lib/bridge_call_fixture.hpp"
#include "storage/database.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::lib {
namespace {

using qz::testing::FakeProvider;
using qz::testing::ProviderAnswer;
using qz::testing::ProviderRequest;
using qz::testing::ScopedEnv;
using qz::testing::TestEventStream;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Puts the stream table, the catalogue cache and the assistant service on top of the main-database
// bridge. A test first calls serve() with a script, which starts a loopback provider and points
// the provider base address at it, and then calls commands and reads their effects from replies,
// events and the log.
class AssistantBridgeTest : public qz::testing::MainDatabaseBridgeFixture {
 protected:
  // What the assistant's descriptor manages at start-up.
  void SetUp() override {
    // Runs before the rest because AssistantService is built from state_->database, which the base
    // set-up creates.
    MainDatabaseBridgeFixture::SetUp();
    app_.state().manage(std::make_shared<assistant::AssistantStreams>());
    app_.state().manage(std::make_shared<assistant::OpenRouterModelsCache>());
    app_.state().manage(std::make_shared<assistant::AssistantService>(*state_->database));
  }
  void serve(FakeProvider::Script script) {
    // Emptied before the new override is made. A plain assignment would construct the new
    // ScopedEnv first and destroy the old one afterwards, so the old one's clean-up would run over
    // the new value.
    base_.reset();
    provider_ = std::make_unique<FakeProvider>(std::move(script));
    base_ = std::make_unique<ScopedEnv>("QUILLARBOR_PROVIDER_API_BASE", provider_->url());
  }
  // The provider name is spliced in unescaped, so it must be plain text. The assistant id is fixed
  // to a1, the id frame_of() expects in the event name.
  static std::string chat_args(const std::string& provider) {
    return R"({"assistantId":"a1","provider":")" + provider +
           R"(","apiKey":"k","model":"m","systemPrompt":"","messages":[{"role":"user","content":"hi"}]})";
  }
  // Gives the start of a frame without the object's closing brace, which is why callers compare
  // with StartsWith.
  static std::string frame_of(const std::string& payload) {
    return R"(data: {"event":"assistant-stream-a1","payload":)" + payload;
  }

  // Declared before base_, so on destruction the environment override goes first and the provider
  // it points to goes after it.
  std::unique_ptr<FakeProvider> provider_;
  std::unique_ptr<ScopedEnv> base_;
};

// «ș» arrives cut between its two bytes and is shown whole.
TEST_F(AssistantBridgeTest, AChatStreamsToEventsAndLeavesOneLogRow) {
  const std::string stream =
      "event: content_block_delta\ndata: {\"delta\":{\"text\":\"și\"}}\n\n"
      "event: message_delta\ndata: {\"usage\":{\"output_tokens\":2}}\n\n";
  // find() gives the offset of the first byte of «ș», which takes two bytes in UTF-8. One further
  // is the gap between them, so the first chunk ends in half a character.
  const std::size_t inside = stream.find("și") + 1;
  serve([&](const ProviderRequest&) { return ProviderAnswer::streamed(qz::testing::cut_at(stream, {inside})); });
  // Opened before the chat is sent, so the first delta cannot pass before anyone listens.
  TestEventStream events(bridge_->port(), bridge_->token(), "main");
  const auto sent = call("send_assistant_chat", chat_args("anthropic"));
  ASSERT_EQ(sent.status, 200) << sent.body;
  // The command's own answer carries no text; the reply reaches the interface through events.
  EXPECT_EQ(sent.body, "null");
  EXPECT_THAT(events.next_frame().value_or(""), StartsWith(frame_of(R"({"type":"delta","text":"și"})")));
  // The provider stream reports output_tokens and nothing about input, so the input count is 0
  // here and again in the log row.
  EXPECT_THAT(events.next_frame().value_or(""),
              StartsWith(frame_of(R"({"type":"done","content":"și","inputTokens":0,"outputTokens":2})")));
  const auto logs = call("get_api_logs", "{}");
  EXPECT_THAT(logs.body, StartsWith(R"([{"id":")"));
  EXPECT_THAT(logs.body, HasSubstr(R"("provider":"anthropic","model":"m","sessionId":"a1","inputTokens":0,)"
                                   R"("outputTokens":2,)"));
  // Two rows in the array would be joined by "},{", so its absence means a single row.
  EXPECT_EQ(logs.body.find("},{"), std::string::npos) << "one row";
}

// The same sentence must arrive twice, as the error event and as the call's rejection: provider
// name, status, reason phrase, then the response body "no".
TEST_F(AssistantBridgeTest, ARefusedChatEmitsErrorAndRejectsWithTheSameText) {
  serve([](const ProviderRequest&) { return ProviderAnswer::json(401, "no", "Unauthorized"); });
  TestEventStream events(bridge_->port(), bridge_->token(), "main");
  const auto sent = call("send_assistant_chat", chat_args("anthropic"));
  EXPECT_EQ(sent.status, 422);
  EXPECT_EQ(sent.body, R"("Anthropic API error 401 Unauthorized: no")");
  EXPECT_THAT(events.next_frame().value_or(""),
              StartsWith(frame_of(R"({"type":"error","message":"Anthropic API error 401 Unauthorized: no"})")));

  // Arguments that do not decode reject the call before anything is sent.
  const std::string base = R"({"assistantId":"a1","provider":"openai","apiKey":"k","model":"m","systemPrompt":"",)";
  // 4294967296 is 2^32, one more than an unsigned 32-bit number can hold, and -1 is below its
  // range. Rows that stop after the colon pin the argument's name and leave the decoder's own
  // wording open.
  const struct {
    std::string args;
    std::string rejection;
  } refusals[] = {
      {base + R"("messages":[{"role":"user","content":[{"type":"video"}]}]})",
       R"("invalid args `messages` for command `send_assistant_chat`: data did not match any variant of untagged )"
       R"(enum ChatContent")"},
      {base + R"("messages":[],"maxTokens":-1})", R"("invalid args `maxTokens` for command `send_assistant_chat`: )"},
      {base + R"("messages":[],"maxTokens":4294967296})",
       R"("invalid args `maxTokens` for command `send_assistant_chat`: )"},
      {base + R"("messages":[],"thinking":1})", R"("invalid args `thinking` for command `send_assistant_chat`: )"},
  };
  for (const auto& refusal : refusals) {
    const auto reply = call("send_assistant_chat", refusal.args);
    EXPECT_EQ(reply.status, 422);
    EXPECT_THAT(reply.body, StartsWith(refusal.rejection));
  }
  // The one request is the chat answered with 401; the four refused calls added none.
  EXPECT_EQ(provider_->requests().size(), 1U);
}

TEST_F(AssistantBridgeTest, CancellingMidStreamResolvesWithTheTextSoFar) {
  serve([](const ProviderRequest&) {
    return ProviderAnswer::streamed({"data: {\"choices\":[{\"delta\":{\"content\":\"half\"}}]}\n"}, true);
  });
  TestEventStream events(bridge_->port(), bridge_->token(), "main");
  // The chat's call does not return until the chat ends, so it runs on another thread. call()
  // opens a connection per request, which lets the cancel travel beside it.
  auto sent = std::async(std::launch::async, [&] { return call("send_assistant_chat", chat_args("openai")); });
  // Waiting for the delta makes sure the chat is running and has text before it is cancelled.
  EXPECT_THAT(events.next_frame().value_or(""), StartsWith(frame_of(R"({"type":"delta","text":"half"})")));
  EXPECT_EQ(call("cancel_assistant_chat", R"({"assistantId":"a1"})").body, "null");
  // A cancelled chat resolves with null like a finished one; the cancelled event holds the partial
  // text.
  EXPECT_EQ(sent.get().body, "null");
  EXPECT_THAT(events.next_frame().value_or(""), StartsWith(frame_of(R"({"type":"cancelled","content":"half"})")));
  // Cancelling an id with no running chat is not an error.
  EXPECT_EQ(call("cancel_assistant_chat", R"({"assistantId":"nobody"})").body, "null");
}

TEST_F(AssistantBridgeTest, SpeechAndOpenRouterCommandsAnswerThroughTheBridge) {
  // One script plays several services and tells them apart by path. Any path not named falls
  // through to the model catalogue.
  serve([](const ProviderRequest& request) {
    if (request.path == "/v1/audio/transcriptions") return ProviderAnswer::json(200, R"({"text":" hello ♪"})");
    if (request.path == "/v1/chat/completions") {
      return ProviderAnswer::json(200, R"({"choices":[{"message":{"content":" # Hello "}}]})");
    }
    if (request.path == "/api/v1/key") return ProviderAnswer::json(200, "{}");
    return ProviderAnswer::json(200, R"({"data":[{"id":"x/y","name":"Y"}]})");
  });
  // The provider's " hello ♪" comes back as "hello": the outer space and the trailing note sign
  // are removed. The structured transcript below likewise loses its outer spaces.
  EXPECT_EQ(call("transcribe_audio_chunk", R"({"apiKey":"k","audioBase64":"AA==","mimeType":"audio/webm"})").body,
            R"("hello")");
  EXPECT_EQ(call("structure_transcript", R"({"apiKey":"k","newTranscript":"hello","isFinal":null})").body,
            R"("# Hello")");
  EXPECT_EQ(call("test_openrouter_key", R"({"apiKey":"k"})").body, R"({"ok":true})");
  const std::string listed = call("fetch_openrouter_models", R"({"apiKey":"k"})").body;
  EXPECT_THAT(listed, StartsWith(R"([{"id":"x/y","name":"Y","isFree":true,)"));
  // A different key gets the same list, and the count below shows it came from the cache: both
  // calls together made one catalogue request.
  EXPECT_EQ(call("fetch_openrouter_models", R"({"apiKey":"other"})").body, listed);
  int catalogue_requests = 0;
  for (const auto& request : provider_->requests()) catalogue_requests += request.path == "/api/v1/models" ? 1 : 0;
  EXPECT_EQ(catalogue_requests, 1);
}

TEST_F(AssistantBridgeTest, TheLogIsListedSummedAndCleanedUp) {
  EXPECT_EQ(call("get_api_logs", "{}").body, "[]");
  // The cost is written as 0.0, a floating-point number, and the call count as the integer 0, even
  // for an empty log.
  EXPECT_THAT(call("get_api_cost_summary", "{}").body, StartsWith(R"({"totalCost":0.0,"totalCalls":0,)"));
  EXPECT_EQ(call("agent_usage_breakdown", R"({"days":7})").body, "[]");
  EXPECT_EQ(call("cleanup_api_logs", R"({"maxAgeDays":30})").body, "0");
  // Null is refused along with the negative and the fractional age, so a missing age never stands
  // for some default.
  for (const char* age : {"-1", "1.5", "null"}) {
    const auto refused = call("cleanup_api_logs", std::string(R"({"maxAgeDays":)") + age + "}");
    EXPECT_EQ(refused.status, 422) << age;
    EXPECT_THAT(refused.body, StartsWith(R"("invalid args `maxAgeDays` for command `cleanup_api_logs`)")) << age;
  }
}

}  // namespace
}  // namespace qz::lib
