/*
 * Exercises the calls that send a prompt to each model provider and turn the answer into text and
 * token counts, or into an error string. `serve` sets up a fake provider, `call_by_name` picks the
 * function under test with fixed arguments, and `run` drives the coroutine to its end. The tests
 * go from the request sent, through answers and failure texts, to limits on size and time,
 * cancellation and the blocking form. The fake is reached through an environment variable that
 * overrides the provider base, so tests that replace it must mind the order of restoring.
 */
#include "model_client/provider_calls.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <thread>

#include "core/json/writer.hpp"
#include "core/log/capture_logs.hpp"
#include "core/panic/thread_name.hpp"
#include "model_client/provider_test_fixture.hpp"
#include "model_client/request_bodies.hpp"
#include "support/result_matchers.hpp"

namespace qz::model_client {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using qz::log::Level;
using qz::testing::HasError;
using qz::testing::ProviderAnswer;
using qz::testing::ProviderRequest;
using ::testing::ElementsAre;
using ::testing::StartsWith;

class ProviderCallsTest : public testing::ProviderFixture {};

// Names keep their order and letter case, so `content-type` for Anthropic and `Content-Type` for
// the others are told apart. The three names left out are not part of any table row.
std::vector<std::string> sent_header_names(const ProviderRequest& request) {
  std::vector<std::string> names;
  for (const auto& name : request.header_names()) {
    if (name != "Host" && name != "Accept" && name != "Content-Length") names.push_back(name);
  }
  return names;
}

// Both parameters are taken by value, so the coroutine frame owns them; a reference to a caller's
// temporary could dangle after a suspension.
awaitable<ProviderResult> call_by_name(std::string provider, ModelHttpClient client = {}) {
  if (provider == "anthropic") co_return co_await call_anthropic(client, "k-1", "m-1", "sys", "user", "high");
  if (provider == "openai") co_return co_await call_openai(client, "k-1", "m-1", "sys", "user", "high");
  if (provider == "openai_text") co_return co_await call_openai_text(client, "k-1", "m-1", "sys", "user", "low");
  if (provider == "gemini") co_return co_await call_gemini(client, "k-1", "gemini-2.5", "sys", "user", "high");
  if (provider == "gemini_text") co_return co_await call_gemini_text(client, "k-1", "g", "sys", "user", "off");
  // Any name not matched above ends up here, so a misspelt provider in a table would test
  // OpenRouter without a complaint.
  co_return co_await call_openrouter(client, "k-1", "m-1", "sys", "user");
}

// Each provider's request: method, path, headers in order, the built body.
TEST_F(ProviderCallsTest, SendsEachProvidersRequestAsSpecified) {
  // One body holds the three answer shapes side by side: `content` for Anthropic, `choices` for
  // OpenAI and OpenRouter, `candidates` for Gemini. Each reader finds its own, so a single answer
  // serves the whole table.
  serve(ProviderAnswer::json(200, R"({"content":[{"text":"a"}],"choices":[{"message":{"content":"a"}}],)"
                                  R"("candidates":[{"content":{"parts":[{"text":"a"}]}}]})"));
  // `headers` and `values` run in parallel and must have equal length. The expected body comes
  // from the same builders the calls are meant to use, with the arguments `call_by_name` passes,
  // so this test checks which body is sent and not how it is built.
  const struct {
    const char* provider;
    const char* path;
    std::vector<std::string> headers;
    std::vector<std::string> values;
    std::string body;
  } cases[] = {
      {"anthropic",
       "/v1/messages",
       {"x-api-key", "anthropic-version", "content-type"},
       {"k-1", "2023-06-01", "application/json"},
       json::to_string(build_anthropic_body("m-1", "sys", "user", "high"))},
      {"openai",
       "/v1/chat/completions",
       {"Authorization", "Content-Type"},
       {"Bearer k-1", "application/json"},
       json::to_string(build_openai_body("m-1", "sys", "user", "high", true))},
      {"openai_text",
       "/v1/chat/completions",
       {"Authorization", "Content-Type"},
       {"Bearer k-1", "application/json"},
       json::to_string(build_openai_body("m-1", "sys", "user", "low", false))},
      {"gemini",
       "/v1beta/models/gemini-2.5:generateContent",
       {"x-goog-api-key", "Content-Type"},
       {"k-1", "application/json"},
       json::to_string(build_gemini_body("sys", "user", "high", true))},
      {"gemini_text",
       "/v1beta/models/g:generateContent",
       {"x-goog-api-key", "Content-Type"},
       {"k-1", "application/json"},
       json::to_string(build_gemini_body("sys", "user", "off", false))},
      {"openrouter",
       "/api/v1/chat/completions",
       {"Authorization", "HTTP-Referer", "X-Title", "Content-Type"},
       {"Bearer k-1", "https://quillarbor.dev", "Quillarbor", "application/json"},
       json::to_string(build_openrouter_body("m-1", "sys", "user"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    auto reply = run(call_by_name(c.provider));
    // Stops before the request is read, since a failed call may have left none.
    ASSERT_TRUE(reply.has_value()) << reply.error();
    const ProviderRequest request = fake().last_request();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(sent_header_names(request), c.headers);
    for (std::size_t i = 0; i < c.headers.size(); ++i) EXPECT_EQ(request.header(c.headers[i]), c.values[i]);
    EXPECT_EQ(request.body, c.body);
  }
}

// A key of blanks is sent as it is, not trimmed and not dropped.
TEST_F(ProviderCallsTest, SendsBlankKeysAsGiven) {
  serve(ProviderAnswer::json(200, R"({"content":[{"text":"a"}],"choices":[{"message":{"content":"a"}}]})"));
  ASSERT_TRUE(run(call_anthropic(ModelHttpClient{}, "   ", "m", "s", "u", "off")).has_value());
  // Blanks that lead a header value are not part of it in HTTP, so a value of nothing but blanks
  // reads back as empty; the header is still there to be read.
  EXPECT_EQ(fake().last_request().header("x-api-key"), "");
  ASSERT_TRUE(run(call_openai(ModelHttpClient{}, " k ", "m", "s", "u", "off")).has_value());
  // "Bearer " followed by " k " gives two blanks before the k and one after it.
  EXPECT_EQ(fake().last_request().header("Authorization"), "Bearer  k ");
}

// The model never leaves its path segment.
TEST_F(ProviderCallsTest, GeminiModelIsOnePathSegment) {
  serve(ProviderAnswer::json(200, R"({"candidates":[{"content":{"parts":[{"text":"a"}]}}]})"));
  // Letters, digits and `-`, `.`, `_`, `~` stay as they are; other bytes are percent-encoded one
  // at a time, so é becomes the two UTF-8 bytes `%C3%A9`. The dots of `../` survive, but its slash
  // turns into `%2F` and no longer separates segments. An empty model is sent too, leaving nothing
  // before the colon.
  const struct {
    const char* model;
    const char* path;
  } cases[] = {
      {"gemini-2.5-flash", "/v1beta/models/gemini-2.5-flash:generateContent"},
      {"", "/v1beta/models/:generateContent"},
      {"../../v1/secret?x=1#", "/v1beta/models/..%2F..%2Fv1%2Fsecret%3Fx%3D1%23:generateContent"},
      {"a b/é~_", "/v1beta/models/a%20b%2F%C3%A9~_:generateContent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    auto reply = run(call_gemini(ModelHttpClient{}, "k", c.model, "s", "u", "off"));
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(fake().last_request().path, c.path);
  }
}

// What a 2xx answer gives: the first element's text only, usable counts
// only, each bad count with its own warning.
TEST_F(ProviderCallsTest, ReadsTheAnswerTextAndTheTokenCounts) {
  // `error` is read only when `reply` is empty. A count must be written as a non-negative integer:
  // 12.5, -3, "7" and even 1e2 give 0 and a warning. 4294967296, one past the largest 32-bit
  // value, becomes 4294967295 without a warning. An empty string is a valid text while null is
  // not. The rows without text also lack usage yet expect no warnings, so missing counts go
  // unreported once the text is missing.
  const struct {
    const char* name;
    const char* provider;
    const char* body;
    std::optional<ProviderReply> reply;
    std::string error;
    std::vector<std::string> warnings;
  } cases[] = {
      {"openai with usage",
       "openai",
       R"({"choices":[{"message":{"content":"hi"}},{"message":{"content":"no"}}],)"
       R"("usage":{"prompt_tokens":12,"completion_tokens":3}})",
       ProviderReply{"hi", 12, 3},
       "",
       {}},
      {"empty text",
       "openai",
       R"({"choices":[{"message":{"content":""}}],"usage":{"prompt_tokens":1,"completion_tokens":2}})",
       ProviderReply{"", 1, 2},
       "",
       {}},
      {"no usage",
       "openai",
       R"({"choices":[{"message":{"content":" x "}}]})",
       ProviderReply{" x ", 0, 0},
       "",
       {"OpenAI response missing prompt_tokens", "OpenAI response missing completion_tokens"}},
      {"bad counts",
       "openrouter",
       R"({"choices":[{"message":{"content":"x"}}],"usage":{"prompt_tokens":12.5,"completion_tokens":4}})",
       ProviderReply{"x", 0, 4},
       "",
       {"OpenRouter response missing prompt_tokens"}},
      {"negative and string",
       "anthropic",
       R"({"content":[{"text":"t"}],"usage":{"input_tokens":-3,"output_tokens":"7"}})",
       ProviderReply{"t", 0, 0},
       "",
       {"Anthropic response missing input_tokens", "Anthropic response missing output_tokens"}},
      {"exponent",
       "anthropic",
       R"({"content":[{"text":"t"}],"usage":{"input_tokens":1e2,"output_tokens":5}})",
       ProviderReply{"t", 0, 5},
       "",
       {"Anthropic response missing input_tokens"}},
      {"counts past 32 bits saturate",
       "anthropic",
       R"({"content":[{"text":"t"}],"usage":{"input_tokens":4294967296,"output_tokens":4294967295}})",
       ProviderReply{"t", 4294967295u, 4294967295u},
       "",
       {}},
      {"gemini without usage",
       "gemini",
       R"({"candidates":[{"content":{"parts":[{"text":"g"},{"text":"h"}]}}]})",
       ProviderReply{"g", 0, 0},
       "",
       {"Gemini response missing promptTokenCount", "Gemini response missing candidatesTokenCount"}},
      {"anthropic first block without text",
       "anthropic",
       R"({"content":[{"type":"thinking"},{"text":"later"}]})",
       std::nullopt,
       "No text in Anthropic response",
       {}},
      {"empty choices", "openai", R"({"choices":[]})", std::nullopt, "No content in OpenAI response", {}},
      {"null content",
       "openrouter",
       R"({"choices":[{"message":{"content":null}}]})",
       std::nullopt,
       "No content in OpenRouter response",
       {}},
      {"candidates not an array",
       "gemini",
       R"({"candidates":{"content":1}})",
       std::nullopt,
       "No text in Gemini response",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Served before the log capture begins, so the capture spans little more than the call itself.
    serve(ProviderAnswer::json(200, c.body));
    qz::log::testing::CaptureLogs logs(Level::kWarn);
    auto reply = run(call_by_name(c.provider));
    if (c.reply) {
      ASSERT_TRUE(reply.has_value()) << reply.error();
      EXPECT_EQ(*reply, *c.reply);
    } else {
      EXPECT_THAT(reply, HasError(c.error));
    }
    std::vector<std::string> warnings;
    for (const auto& record : logs.records()) {
      // The level is already limited by the capture; the target keeps out warnings from elsewhere,
      // because the list is compared whole and in order.
      if (record.target == "quillarbor_lib::changelog::summarizer") warnings.push_back(record.message);
    }
    EXPECT_EQ(warnings, c.warnings);
  }
}

// Every way a request fails, and its text.
TEST_F(ProviderCallsTest, FailureTexts) {
  const std::string html = "<!doctype html><title>Down</title>";
  // OpenAI, Anthropic and Gemini repeat the raw body after the code and reason phrase, while
  // OpenRouter takes the message out of a JSON error and the title out of an HTML page. 529 has no
  // registered reason phrase, hence the placeholder. The byte 0xff is not valid UTF-8 and turns
  // into U+FFFD, the bytes EF BF BD. The literals around it are split because a following `b`
  // would be read as another hex digit.
  const struct {
    const char* name;
    const char* provider;
    ProviderAnswer answer;
    std::string error;
  } cases[] = {
      {"openai 401", "openai", ProviderAnswer::json(401, R"({"error":{"message":"bad key"}})"),
       R"(OpenAI API error 401 Unauthorized: {"error":{"message":"bad key"}})"},
      {"anthropic 529", "anthropic", ProviderAnswer::json(529, "overloaded\nretry"),
       "Anthropic API error 529 <unknown status code>: overloaded\nretry"},
      {"gemini empty error body", "gemini", ProviderAnswer::json(503, ""),
       "Gemini API error 503 Service Unavailable: "},
      {"unreadable error body", "openai",
       ProviderAnswer::json(500,
                            "a\xff"
                            "b"),
       "OpenAI API error 500 Internal Server Error: a\xEF\xBF\xBD"
       "b"},
      {"openrouter json error", "openrouter",
       ProviderAnswer::json(402, R"({"error":{"message":"credits","code":402}})"), "OpenRouter API error 402: credits"},
      {"openrouter html", "openrouter", ProviderAnswer::json(502, html),
       "OpenRouter API error 502 Bad Gateway: Provider returned error page (Down)"},
      {"redirect not followed", "gemini", ProviderAnswer::json(302, "moved", "Found"),
       "Gemini API error 302 Found: moved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.answer);
    EXPECT_THAT(run(call_by_name(c.provider)), HasError(c.error));
  }
  // Nothing listens at the base: the connection is refused.
  const std::string closed_base = fake().url();
  fake_.reset();
  base_.reset();  // the old override goes first: it restores what it replaced
  // Points the calls at the closed port. The port number differs from run to run, so the check
  // below stops just before it.
  base_ = std::make_unique<qz::testing::ScopedEnv>("QUILLARBOR_PROVIDER_API_BASE", closed_base);
  auto refused = run(call_by_name("openai"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error(), StartsWith("OpenAI request failed: Failed to connect to 127.0.0.1 port "));
  // Brings up a fake again after the reset above; a 200 whose body is not JSON is a parse failure,
  // not a request failure.
  serve(ProviderAnswer::json(200, "not json"));
  auto parse = run(call_by_name("openai"));
  ASSERT_FALSE(parse.has_value());
  EXPECT_THAT(parse.error(), StartsWith("OpenAI response parse failed: "));
}

// Bodies past the limit: a 2xx is a parse failure, an error body is cut at
// a character start.
TEST_F(ProviderCallsTest, BoundsTheBodyRead) {
  ModelHttpClient client;
  // The limit is odd on purpose of the second half: é takes two bytes, so a cut at 1001 would fall
  // inside a character. The text has to end at 1000 bytes, that is 500 whole characters out of
  // 1000.
  client.max_body_bytes = 1001;
  // The body is valid JSON of a little over 2000 bytes, so its size is the only reason to refuse
  // it. A cut is no use for a 2xx, as half a JSON document cannot be read.
  serve(ProviderAnswer::json(200, R"({"choices":[{"message":{"content":")" + std::string(2000, 'x') + R"("}}]})"));
  EXPECT_THAT(run(call_by_name("openai", client)),
              HasError(std::string("OpenAI response parse failed: the response body is larger than 1001 bytes")));
  std::string wide;
  for (int i = 0; i < 1000; ++i) wide += "é";
  serve(ProviderAnswer::json(500, wide));
  auto refused = run(call_by_name("anthropic", client));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Anthropic API error 500 Internal Server Error: " + wide.substr(0, 1000));
  // The default limit is 8 MiB.
  EXPECT_EQ(ModelHttpClient{}.max_body_bytes, std::size_t{8} << 20);
  EXPECT_EQ(ModelHttpClient{}.connect_limit, 10s);
  EXPECT_EQ(ModelHttpClient{}.total_limit, 300s);
}

// Refused before a connection: unknown names (exact comparison), a key
// that would inject a header, plain http to any base but the loopback override.
TEST_F(ProviderCallsTest, RefusesWithoutConnecting) {
  serve(ProviderAnswer::json(200, "{}"));
  // These go through `call_model_provider`, which does the lookup by name; neither case nor
  // surrounding blanks are forgiven.
  for (const char* name : {"OpenAI", " openai", "openai ", "claude"}) {
    SCOPED_TRACE(name);
    EXPECT_THAT(run(call_model_provider(name, "k", "m", "s", "u", "off")),
                HasError("Unknown provider: " + std::string(name)));
  }
  // The length argument keeps the NUL in the last key; without it the string would end at "k". A
  // lone trailing line feed is refused as well, even with no header text after it.
  for (const std::string& key : {std::string("k\r\nX-Injected: 1"), std::string("k\n"), std::string("k\0", 2)}) {
    EXPECT_THAT(run(call_openrouter(ModelHttpClient{}, key, "m", "s", "u")),
                HasError(std::string("OpenRouter request failed: the API key contains a line break or NUL character")));
  }
  // The count covers the four names and the three keys together, and is read before the base is
  // overridden below.
  EXPECT_EQ(fake().connections(), 0);
  // Replaces the fixture's base until the test ends. As a local it is destroyed before the
  // fixture's own override, so the two restore the variable in reverse order of setting it.
  qz::testing::ScopedEnv far("QUILLARBOR_PROVIDER_API_BASE", "http://127.0.0.2:9");
  auto refused = run(call_model_provider("openai", "k", "m", "s", "u", "off"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error(), StartsWith("OpenAI request failed: "));
}

// A provider that never answers fails within the client's limit.
TEST_F(ProviderCallsTest, AStalledProviderFailsWithinTheLimit) {
  serve(ProviderAnswer::stalled());
  ModelHttpClient client;
  // Only the total limit is shortened. The fake accepts the connection and then stays silent, so
  // the connect limit does not come into play.
  client.total_limit = 300ms;
  const auto started = std::chrono::steady_clock::now();
  auto reply = run(call_by_name("openai", client));
  // Past the limit only by a busy machine's delay; a limit counted in whole
  // seconds would take a second.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 900ms);
  ASSERT_FALSE(reply.has_value());
  EXPECT_THAT(reply.error(), StartsWith("OpenAI request failed: Operation timed out"));
}

// Abandoning a call (a lost race) closes its connection at once.
TEST_F(ProviderCallsTest, AnAbandonedCallClosesItsConnection) {
  using namespace boost::asio::experimental::awaitable_operators;
  serve(ProviderAnswer::stalled());
  auto race = []() -> awaitable<bool> {
    // The rival in the race: a timer on the same executor that finishes after 200 ms, while the
    // stalled call would wait for its far longer default limit.
    auto give_up = []() -> awaitable<void> {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 200ms);
      co_await timer.async_wait(boost::asio::use_awaitable);
    };
    // `||` finishes with the first side to succeed and cancels the other; that cancellation is
    // what has to close the connection.
    auto outcome = co_await (call_model_provider("anthropic", "k", "m", "s", "u", "high") || give_up());
    // Index 1 is the timer's side. A call that came back early, even with an error result, would
    // give index 0 and fail the test, because then nothing was abandoned.
    co_return outcome.index() == 1;
  };
  ASSERT_TRUE(run(race()));
  const auto abandoned_at = std::chrono::steady_clock::now();
  // The result is the time at which the connection closed, so the generous 30 s wait does not
  // loosen the 500 ms bound below.
  auto closed = fake().wait_for_closed(1, 30s);
  ASSERT_TRUE(closed.has_value());
  // At once, that is sooner than the engine's next second-long tick.
  EXPECT_LT(*closed - abandoned_at, 500ms);
}

// The blocking form answers on a plain thread and refuses a runtime worker.
TEST_F(ProviderCallsTest, BlockingCallRefusesRuntimeWorkers) {
  serve(ProviderAnswer::json(
      200, R"({"choices":[{"message":{"content":"ok"}}],"usage":{"prompt_tokens":1,"completion_tokens":1}})"));
  EXPECT_EQ(call_model_provider_blocking("openai", "k", "m", "s", "u", "off"), (ProviderReply{"ok", 1, 1}));
  // Starts as an error with empty text, so the expected message can only come from the assignment
  // in the thread.
  ProviderResult on_worker = fail(std::string());
  // A thread of its own keeps the worker name off the test's thread, and joining at once makes
  // `on_worker` ready to read. The name is the only thing that marks this thread as a runtime
  // worker.
  std::thread([&] {
    set_current_thread_name("qz-runtime-worker");
    on_worker = call_model_provider_blocking("openai", "k", "m", "s", "u", "off");
  }).join();
  EXPECT_THAT(on_worker, HasError(std::string("the model request cannot wait on a runtime worker")));
  // One request in total, from the first call: the refused one never reached the provider.
  EXPECT_EQ(fake().requests().size(), 1u);
}

}  // namespace
}  // namespace qz::model_client
