/*
 * Carries one chat turn from request to recorded outcome. run_assistant_chat registers the chat,
 * awaits stream_chat_reply, unregisters, writes the log row on the blocking pool and, if the
 * stream failed, emits the error event. stream_chat_reply turns the provider's name into a
 * profile, body and dialect, then feeds each received chunk to a reader whose callback both
 * gathers the reply and emits it as deltas. The gathered text becomes the content of the done or
 * cancelled event.
 */
#include "assistant/assistant_chat.hpp"

#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "assistant/chat_call_log.hpp"
#include "assistant/chat_request_bodies.hpp"
#include "core/json/builtin_codecs.hpp"
#include "core/json/codec.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "model_client/provider_profiles.hpp"
#include "model_client/provider_request.hpp"

namespace qz::assistant {
namespace {

struct ProviderRoute {
  model_client::ProviderProfile profile;
  json::Value body;
  StreamDialect dialect = StreamDialect::kChatCompletions;
};

// Matches the provider name exactly, so "OpenAI" yields nullopt, which stream_chat_reply turns
// into a failure before any request is made. The thinking setting reaches the Anthropic body
// alone.
std::optional<ProviderRoute> route_for(const ChatTurn& turn) {
  const std::optional<std::string_view> thinking =
      turn.thinking ? std::optional<std::string_view>(*turn.thinking) : std::nullopt;
  if (turn.provider == "openrouter") {
    return ProviderRoute{
        model_client::openrouter_profile(turn.api_key),
        build_openai_request_body(turn.model, turn.system_prompt, turn.messages, turn.max_tokens, false),
        StreamDialect::kChatCompletions};
  }
  if (turn.provider == "anthropic") {
    return ProviderRoute{
        model_client::anthropic_profile(turn.api_key),
        build_anthropic_request_body(turn.model, turn.max_tokens, turn.system_prompt, turn.messages, thinking),
        StreamDialect::kAnthropic};
  }
  if (turn.provider == "openai") {
    return ProviderRoute{model_client::openai_profile(turn.api_key),
                         build_openai_request_body(turn.model, turn.system_prompt, turn.messages, turn.max_tokens,
                                                   wants_medium_reasoning(turn.model)),
                         StreamDialect::kChatCompletions};
  }
  if (turn.provider == "gemini") {
    // The model goes into the profile here; unlike the other bodies, Gemini's is built without it.
    return ProviderRoute{model_client::gemini_stream_profile(turn.api_key, turn.model),
                         build_gemini_request_body(turn.system_prompt, turn.messages, turn.max_tokens),
                         StreamDialect::kGemini};
  }
  return std::nullopt;
}

// A lost terminal event is only logged: the caller still returns its usage as a success.
void emit_logged(const ChatEventSink& emit, const AssistantStreamEvent& event, std::string_view kind) {
  if (auto emitted = emit(event); !emitted) {
    QZ_LOG_WARN(kAssistantChatLogTarget, "[assistant_chat] Failed to emit {} event: {}", kind, emitted.error());
  }
}

boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// A closed cell counts as a cancellation because register_chat drops the older chat's sender when
// the same id starts again.
bool cancel_requested(sync::Watch<bool>::Receiver& cancel) { return cancel.closed() || cancel.get(); }

}  // namespace

boost::asio::awaitable<Result<StreamUsage, std::string>> stream_chat_reply(const ChatTurn& turn,
                                                                           sync::Watch<bool>::Receiver cancel,
                                                                           std::chrono::milliseconds stall_limit,
                                                                           const ChatEventSink& emit) {
  auto route = route_for(turn);
  if (!route) co_return fail(fmt::format("Unknown provider: {}", turn.provider));
  // The chat's own client: the connect limit of the client's defaults, no
  // total limit (a reply may stream for as long as the provider writes).
  const model_client::ModelHttpClient client;
  const std::string_view label = route->profile.label;
  auto opened = co_await model_client::open_provider_stream(client, std::move(route->profile), turn.api_key,
                                                            json::encode_text(route->body));
  if (!opened) co_return fail(std::move(opened.error()));
  http::AsyncExchange exchange = std::move(*opened);

  std::string reply;
  // The callback holds reply by reference, so reply is declared first and outlives the reader. A
  // delta that cannot be emitted is ignored, yet its text still ends up in the final event.
  ChatStreamReader reader(route->dialect, [&](std::string_view text) {
    reply += text;
    (void)emit(stream_event::Delta{std::string(text)});
  });
  using namespace boost::asio::experimental::awaitable_operators;
  for (;;) {
    // Checked before each wait as well: a cancellation sent while the
    // request was under way, or one that arrived together with a chunk,
    // is never lost.
    if (cancel_requested(cancel)) {
      emit_logged(emit, stream_event::Cancelled{reply}, "cancelled");
      co_return reader.usage();
    }
    // The variant's index names the winner: 0 a chunk, 1 a cancel signal, 2 the stall timer; the
    // losers are cancelled. The timer starts afresh each round, so it limits the gap between
    // chunks, not the length of the reply.
    auto next = co_await (exchange.next_chunk() || cancel.changed() || sleep_for(stall_limit));
    // The signal is judged at the top of the loop, the one place that ends a cancelled chat.
    if (next.index() == 1) continue;
    if (next.index() == 2) {
      // The cast drops fractions: 120000 ms reads as 120 seconds, 1500 ms as 1.
      co_return fail(fmt::format("Stream read error: no data arrived from {} for {} seconds", label,
                                 std::chrono::duration_cast<std::chrono::seconds>(stall_limit).count()));
    }
    auto chunk = std::move(std::get<0>(next));
    if (!chunk) co_return fail("Stream read error: " + chunk.error().text);
    if (!chunk->has_value()) {
      emit_logged(emit,
                  stream_event::Done{.content = reply,
                                     .input_tokens = reader.usage().input_tokens,
                                     .output_tokens = reader.usage().output_tokens},
                  "done");
      co_return reader.usage();
    }
    reader.feed(**chunk);
  }
}

// turn and emit are taken by value because stream_chat_reply only borrows them across its awaits;
// streams and the logging database are references and must outlive the whole turn.
boost::asio::awaitable<Result<void, std::string>> run_assistant_chat(ChatTurn turn, AssistantStreams& streams,
                                                                     ChatEventSink emit, ChatCallLogging logging) {
  auto registration = streams.register_chat(turn.assistant_id);
  auto streamed = co_await stream_chat_reply(turn, std::move(registration.cancel), streams.stall_limit(), emit);
  // If a newer chat took the id meanwhile, the token no longer matches and its entry stays.
  streams.unregister(turn.assistant_id, registration.token);
  QZ_LOG_INFO(kAssistantChatLogTarget, "[assistant_chat] provider={}, model={}, result={}", turn.provider, turn.model,
              streamed ? "ok" : "err");

  // The error text is copied, not moved, as the error event and the returned failure still need
  // it.
  ChatCallOutcome outcome{.provider = turn.provider,
                          .model = turn.model,
                          .assistant_id = turn.assistant_id,
                          .usage = streamed ? *streamed : StreamUsage{},
                          .error = streamed ? std::nullopt : std::optional<std::string>(streamed.error())};
  // The job owns the pricing callback and a copy of the outcome and borrows only the database.
  // Calling pricing inside it puts the settings read on the blocking pool; an empty callback
  // yields no prices, so the cost is recorded as unknown.
  auto job = [&database = logging.database, pricing = std::move(logging.pricing), outcome]() {
    const auto prices = pricing ? pricing() : std::map<std::string, settings::ModelPricing>{};
    // A failed write is logged there and changes nothing here.
    (void)record_chat_call(database, prices, outcome);
  };
  (void)co_await rt::run_blocking(std::move(job));
  if (streamed) co_return Result<void, std::string>{};
  if (auto emitted = emit(stream_event::Error{streamed.error()}); !emitted) {
    QZ_LOG_ERROR(kAssistantChatLogTarget, "[assistant_chat] Failed to emit error event: {}", emitted.error());
  }
  co_return fail(std::move(streamed.error()));
}

}  // namespace qz::assistant
