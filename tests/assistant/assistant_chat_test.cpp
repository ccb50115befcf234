// Whole chat turns against the loopback provider fake, on a real database:
// the events in order, the one API-call row, refusals, cancellation, a newer
// chat of the same id, and a stalled stream.

#include "assistant/assistant_chat.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/json/codec.hpp"
#include "model_client/provider_test_fixture.hpp"
#include "storage/database.hpp"
#include "support/session_database.hpp"

namespace qz::assistant {
namespace {

using namespace std::chrono_literals;
using qz::testing::framed_events;
using qz::testing::ProviderAnswer;
using qz::testing::ProviderRequest;
using qz::testing::StreamFraming;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Keeps emitted events as JSON text in arrival order. The chat runs on the fixture's executor
// while the test thread polls, so access to the list goes through the mutex.
class RecordedChatEvents {
 public:
  // The returned function captures this object by pointer, so the recorder must outlive any chat
  // that uses it.
  ChatEventSink sink(bool deliverable = true) {
    return [this, deliverable](const AssistantStreamEvent& event) -> Result<void, std::string> {
      std::lock_guard lock(mutex_);
      // Stored before the refusal below, so a test can count events even when the sink reports
      // them as undeliverable.
      events_.push_back(json::encode_text(event));
      if (!deliverable) return fail(std::string("refused"));
      return {};
    };
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  bool wait_for_count(std::size_t count) {
    // Polls for about 10 seconds (2000 times 5 ms) and then gives up, so a chat that emits nothing
    // fails the test instead of hanging it.
    for (int i = 0; i < 2000; ++i) {
      if (events().size() >= count) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

class AssistantChatTest : public model_client::testing::ProviderFixture {
 protected:
  // The default id "a1" returns in the rows as both session and correlation id, and it is the key
  // for cancelling. The token limit stays unset so that the request shows the default.
  static ChatTurn turn(std::string provider, std::string model = "claude-x", std::string id = "a1") {
    return ChatTurn{.assistant_id = std::move(id),
                    .provider = std::move(provider),
                    .api_key = "k-1",
                    .model = std::move(model),
                    .system_prompt = "be brief",
                    .messages = {{"user", ChatContent(std::string("hi"))}},
                    .max_tokens = std::nullopt,
                    .thinking = std::nullopt};
  }
  // Only claude-x has a price here, 3.0 for input and 15.0 for output. A chat with another model
  // is how a test gets a row whose cost is unknown.
  ChatCallLogging logging() {
    return {.database = *db_.database(), .pricing = [] {
              return std::map<std::string, settings::ModelPricing>{{"claude-x", {3.0, 15.0}}};
            }};
  }
  Result<void, std::string> chat(ChatTurn chat_turn, bool deliverable = true) {
    return chat_on(streams_, std::move(chat_turn), deliverable);
  }
  // Takes the registry as a parameter because the stall limit belongs to it, which lets one test
  // use a much shorter limit.
  Result<void, std::string> chat_on(AssistantStreams& streams, ChatTurn chat_turn, bool deliverable = true) {
    return run(run_assistant_chat(std::move(chat_turn), streams, recorded_.sink(deliverable), logging()));
  }
  // Returns without waiting, so the test can cancel or start another chat while this one runs. The
  // registry, recorder and database are used by reference and must stay alive until the future is
  // ready.
  std::future<Result<void, std::string>> start_chat(ChatTurn chat_turn) {
    return boost::asio::co_spawn(io_.executor(),
                                 run_assistant_chat(std::move(chat_turn), streams_, recorded_.sink(), logging()),
                                 boost::asio::use_future);
  }
  // provider|model|session|kind|correlation|feature|in|out|cost|known|outcome|billing|success|error
  std::vector<std::string> rows(const std::string& columns =
                                    "provider, model, session_id, correlation_kind, correlation_id, feature, "
                                    "input_tokens, output_tokens, printf('%.4f', cost_usd), cost_usd_known, outcome, "
                                    "billing, success, coalesce(error_message, 'NULL')") {
    std::vector<std::string> out;
    auto read = db_.database()->with_connection([&](storage::Connection& connection) -> Result<void> {
      // Ordering by time puts the newest row last, which callers rely on when they look at the
      // back of the list.
      auto statement = connection.prepare("SELECT " + columns + " FROM api_logs ORDER BY timestamp");
      if (!statement) {
        // A bad column list marks the test as failed here and yields no rows, so the cause is
        // reported along with the mismatch in the caller.
        ADD_FAILURE() << statement.error().message;
        return {};
      }
      // A failing step ends the loop just as the last row does.
      while (statement->step().value_or(false)) {
        std::string row;
        for (int i = 0; i < statement->column_count(); ++i) {
          if (i > 0) row += '|';
          row += statement->get<std::string>(i);
        }
        out.push_back(row);
      }
      return {};
    });
    EXPECT_TRUE(read.has_value());
    return out;
  }

  qz::testing::SessionDatabase db_;
  // A stall only a hang reaches; the stall's own case sets a short one.
  AssistantStreams streams_{60s};
  RecordedChatEvents recorded_;
};

// Input tokens arrive in the opening event and output tokens in the closing one, with the text
// frames between them, so a correct total needs both ends of the stream.
std::string anthropic_stream(const std::vector<std::string>& texts) {
  return "event: message_start\ndata: {\"message\":{\"usage\":{\"input_tokens\":1000}}}\n\n" +
         framed_events(StreamFraming::kAnthropic, texts) +
         "event: message_delta\ndata: {\"usage\":{\"output_tokens\":500}}\n\n";
}

TEST_F(AssistantChatTest, AnAnthropicReplyStreamsThenEndsWithDoneAndOnePricedRow) {
  // The reply is cut at 90, 150 and 151, the last two one byte apart. The events below must still
  // come out whole, so the reader has to join pieces before it decodes them.
  serve(ProviderAnswer::streamed(qz::testing::cut_at(anthropic_stream({"Bun", "ă ziua"}), {90, 150, 151})));
  ASSERT_TRUE(chat(turn("anthropic")).has_value());

  EXPECT_THAT(recorded_.events(),
              ElementsAre(R"({"type":"delta","text":"Bun"})", R"({"type":"delta","text":"ă ziua"})",
                          R"({"type":"done","content":"Bună ziua","inputTokens":1000,"outputTokens":500})"));
  const ProviderRequest request = fake().last_request();
  EXPECT_EQ(request.path, "/v1/messages");
  EXPECT_EQ(request.header("x-api-key"), "k-1");
  EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
  // Compared as text, so field order is pinned too. The turn sets no limit, and 8192 is what gets
  // sent in its place.
  EXPECT_EQ(request.body,
            R"({"model":"claude-x","max_tokens":8192,"system":"be brief","messages":[{"role":"user","content":"hi"}],)"
            R"("stream":true})");
  // The cost is per million tokens: 1000 input at 3.0 gives 0.003 and 500 output at 15.0 gives
  // 0.0075, together 0.0105.
  EXPECT_THAT(rows(), ElementsAre("anthropic|claude-x|a1|session|a1|unknown|1000|500|0.0105|1|ok|api_key|1|NULL"));
  // The coalesce yields the word NULL only if all four of its columns are unset, so one field
  // checks them together. The time may have no fraction or one of 3, 6 or 9 digits.
  EXPECT_THAT(rows("id, timestamp, cached_input_tokens, reasoning_tokens, coalesce(pricing_source, latency_ms, "
                   "http_status, request_id, 'NULL')"),
              ElementsAre(MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}\\|"
                                       "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"
                                       "(\\.[0-9]{3}|\\.[0-9]{6}|\\.[0-9]{9})?\\+00:00\\|0\\|0\\|NULL")));
  // The entry must be gone once the chat has ended, or a later cancel would find a finished chat.
  EXPECT_FALSE(streams_.is_registered("a1"));
}

// Where each provider's stream is asked for, and with which key header.
TEST_F(AssistantChatTest, EachProviderIsAskedAtItsStreamEndpoint) {
  // The Gemini model name contains a slash and a space on purpose: it becomes part of the path,
  // where they must appear as %2F and %20.
  const struct {
    const char* provider;
    const char* model;
    const char* path;
    const char* key_header;
    const char* key_value;
  } cases[] = {
      {"openai", "gpt-5-mini", "/v1/chat/completions", "Authorization", "Bearer k-1"},
      {"openrouter", "gpt-5-mini", "/api/v1/chat/completions", "Authorization", "Bearer k-1"},
      {"gemini", "gemini/2 x", "/v1beta/models/gemini%2F2%20x:streamGenerateContent?alt=sse", "x-goog-api-key", "k-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    // OpenRouter streams in the same framing as OpenAI, so only Gemini needs its own.
    serve(ProviderAnswer::streamed({framed_events(
        std::string_view(c.provider) == "gemini" ? StreamFraming::kGemini : StreamFraming::kOpenAi, {"ok"})}));
    ASSERT_TRUE(chat(turn(c.provider, c.model)).has_value());
    const ProviderRequest request = fake().last_request();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.header(c.key_header), c.key_value);
    // OpenRouter is given the same gpt-5-mini model, which shows that the field depends on the
    // provider and not on the model alone.
    EXPECT_EQ(request.body.find("reasoning_effort") != std::string::npos, std::string_view(c.provider) == "openai");
    if (std::string_view(c.provider) == "openrouter") {
      EXPECT_TRUE(request.header("HTTP-Referer").has_value());
      EXPECT_TRUE(request.header("X-Title").has_value());
    }
  }
  EXPECT_EQ(recorded_.events().back(), R"({"type":"done","content":"ok","inputTokens":0,"outputTokens":0})");
}

TEST_F(AssistantChatTest, AFailureEmitsErrorAfterItsRowAndRejectsWithTheSameText) {
  // The bodies differ in how they are reported. A plain body is quoted after the status, 529 has
  // no standard name and gets a placeholder, and OpenRouter's nested message is lifted out.
  // "OpenAI" fails because provider names are compared with case.
  const struct {
    const char* provider;
    ProviderAnswer answer;
    std::string text;
  } cases[] = {
      {"anthropic", ProviderAnswer::json(401, R"({"error":"bad key"})", "Unauthorized"),
       R"(Anthropic API error 401 Unauthorized: {"error":"bad key"})"},
      {"openai", ProviderAnswer::json(529, "busy"), "OpenAI API error 529 <unknown status code>: busy"},
      {"openrouter", ProviderAnswer::json(429, R"({"error":{"message":"Rate limit exceeded","code":"x"}})"),
       "OpenRouter API error 429: Rate limit exceeded"},
      {"OpenAI", ProviderAnswer::json(200, ""), "Unknown provider: OpenAI"},
  };
  // Events and rows pile up over the cases, so each case checks that exactly one was added to the
  // count before it.
  std::size_t rows_before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    serve(c.answer);
    const std::size_t events_before = recorded_.events().size();
    auto result = chat(turn(c.provider));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.text);
    const auto events = recorded_.events();
    ASSERT_EQ(events.size(), events_before + 1);
    EXPECT_EQ(events.back(), json::encode_text(AssistantStreamEvent(stream_event::Error{c.text})));
    const auto written = rows();
    ASSERT_EQ(written.size(), rows_before + 1);
    // A failed call is logged with zero tokens and a known cost of zero, since claude-x has a
    // price. The unknown provider gets its row as well.
    EXPECT_EQ(written.back(),
              std::string(c.provider) + "|claude-x|a1|session|a1|unknown|0|0|0.0000|1|error|api_key|0|" + c.text);
    rows_before = written.size();
  }
  EXPECT_EQ(fake().requests().size(), 0U) << "an unknown provider sends nothing";
}

TEST_F(AssistantChatTest, CancellingMidStreamEndsWithTheTextSoFarAndDropsTheTransfer) {
  // The stream stays open after this piece, so the chat cannot finish by itself. The single
  // newline is enough for the delta to be emitted; no blank line has to follow.
  serve(ProviderAnswer::streamed({"data: {\"choices\":[{\"delta\":{\"content\":\"par\"}}]}\n"}, true));
  auto running = start_chat(turn("openai"));
  // Cancelling before the first delta would leave the text so far empty, so the test waits for it.
  ASSERT_TRUE(recorded_.wait_for_count(1));
  streams_.cancel("a1");
  // The 10 seconds are well below the 60-second stall limit, so a chat that ends in time was ended
  // by the cancel.
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(running.get().has_value());
  EXPECT_THAT(recorded_.events(),
              ElementsAre(R"({"type":"delta","text":"par"})", R"({"type":"cancelled","content":"par"})"));
  EXPECT_TRUE(fake().wait_for_closed(1, 30s).has_value());
  // Being cancelled by the user is not a failure: the row says ok with success 1, and tokens stay
  // 0 because no usage had arrived.
  EXPECT_THAT(rows(), ElementsAre("openai|claude-x|a1|session|a1|unknown|0|0|0.0000|1|ok|api_key|1|NULL"));
  streams_.cancel("nobody");  // no chat of that id: nothing happens
}

// The newer chat replaces the older one's entry, which ends the older one;
// the older one's end leaves the newer chat's signal alone.
TEST_F(AssistantChatTest, ANewerChatOfTheSameIdOutlivesTheOlderOnesEnd) {
  int served = 0;
  std::mutex mutex;
  // The answer is chosen by request order, which tells the two chats apart in the event list. The
  // lock covers the counter because the handler does not run on the test thread.
  serve([&](const ProviderRequest&) {
    std::lock_guard lock(mutex);
    const std::string text = ++served == 1 ? "first" : "second";
    return ProviderAnswer::streamed({"data: {\"choices\":[{\"delta\":{\"content\":\"" + text + "\"}}]}\n"}, true);
  });
  AssistantStreams long_patience(60s);
  auto start = [&](ChatTurn chat_turn) {
    return boost::asio::co_spawn(io_.executor(),
                                 run_assistant_chat(std::move(chat_turn), long_patience, recorded_.sink(), logging()),
                                 boost::asio::use_future);
  };
  auto first = start(turn("openai"));
  // The older chat must be registered and streaming before the newer one starts, otherwise there
  // would be no entry to replace.
  ASSERT_TRUE(recorded_.wait_for_count(1));
  auto second = start(turn("openai"));
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(first.get().has_value());
  // Three events are the older chat's delta and cancellation plus the newer chat's delta, so the
  // newer one is known to be streaming from here on.
  ASSERT_TRUE(recorded_.wait_for_count(3));
  // Leaves time for a wrong signal from the older chat's cleanup to take effect before the newer
  // one is checked.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(second.wait_for(0s), std::future_status::timeout) << "the newer chat was ended by the older one's finish";
  EXPECT_TRUE(long_patience.is_registered("a1"));
  // The shared id must now lead to the newer chat, and this cancel proves that its entry is still
  // the live one.
  long_patience.cancel("a1");
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(second.get().has_value());
  EXPECT_THAT(recorded_.events(),
              ElementsAre(R"({"type":"delta","text":"first"})", R"({"type":"cancelled","content":"first"})",
                          R"({"type":"delta","text":"second"})", R"({"type":"cancelled","content":"second"})"));
  EXPECT_FALSE(long_patience.is_registered("a1"));
}

TEST_F(AssistantChatTest, AStalledStreamEndsAsAReadError) {
  serve(ProviderAnswer::streamed({"data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n"}, true));
  // The stream sends one delta and then stays silent, so this 200 ms limit is what ends it.
  AssistantStreams impatient{200ms};
  auto result = chat_on(impatient, turn("openai"));
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), ::testing::StartsWith("Stream read error: "));
  // The delta that arrived before the silence stays recorded, followed by one closing event.
  EXPECT_EQ(recorded_.events().size(), 2U);
  EXPECT_TRUE(fake().wait_for_closed(1, 30s).has_value());
}

// Events the shell refuses (an assistant id outside its name rule) never
// stop the chat: it streams, resolves and is recorded as usual.
TEST_F(AssistantChatTest, RefusedEmissionsLeaveTheChatAndItsRowAlone) {
  serve(ProviderAnswer::streamed({framed_events(StreamFraming::kOpenAi, {"a", "b"})}));
  EXPECT_TRUE(chat(turn("openai", "gpt-4.1", "bad id!"), false).has_value());
  // Two deltas and the closing event, each attempted although the sink refused the ones before.
  EXPECT_EQ(recorded_.events().size(), 3U);
  // The id is stored as given, blank and exclamation mark included. gpt-4.1 is not in the price
  // table, so the cost is marked as unknown.
  EXPECT_THAT(rows(), ElementsAre("openai|gpt-4.1|bad id!|session|bad id!|unknown|0|0|0.0000|0|ok|api_key|1|NULL"));
}

}  // namespace
}  // namespace qz::assistant
