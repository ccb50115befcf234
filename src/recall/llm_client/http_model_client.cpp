/*
 * Sends one recall prompt to a model provider and turns the answer into text, token counts and a
 * cost. `complete` refuses an empty key and then an unknown provider before any request goes out,
 * races `send` against a timer, and prices the answer if it came first. The client class has no
 * fields, so concurrent calls share nothing through it. The free functions look up a provider's
 * key and print the deadline for the time-out message.
 */
#include "recall/llm_client/http_model_client.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include "model_client/provider_calls.hpp"
#include "recall/vault/recall_vault_error.hpp"

namespace qz::recall {
namespace {

std::string config_error(std::string message) {
  return recall_config_error(std::move(message)).display();
}

// The timer lives in the coroutine's frame, so it stays alive until the wait ends or is cancelled.
boost::asio::awaitable<void> sleep_for(std::chrono::nanoseconds duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_after(duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

class HttpRecallModelClient final : public RecallModelClient {
 public:
  // The parameters are held by value in the coroutine's frame, since `request` and `pricing` are
  // still read after the suspension below.
  boost::asio::awaitable<Result<RecallModelReply, std::string>> complete(
      RecallSelectionRequest request, std::string api_key,
      std::map<std::string, settings::ModelPricing> pricing) override {
    if (api_key.empty()) co_return fail(config_error("no API key configured for provider " + request.provider));
    // Both spellings are sent on as `gemini`, the name `send` compares with.
    const bool gemini = request.provider == "google" || request.provider == "gemini";
    if (!gemini && request.provider != "anthropic" && request.provider != "openai") {
      co_return fail(config_error("unknown provider: " + request.provider));
    }
    model_client::ModelHttpClient http;
    // The transfer's own limit sits a little past the deadline, so a late
    // answer always ends as the deadline's text rather than the transfer's.
    http.total_limit = std::chrono::duration_cast<std::chrono::milliseconds>(request.timeout) + std::chrono::seconds(5);
    // Neither coroutine runs yet; both start when the `||` expression is awaited.
    auto call = send(http, gemini ? std::string("gemini") : request.provider, api_key, request);
    auto ran_out = sleep_for(request.timeout);
    using namespace boost::asio::experimental::awaitable_operators;
    // Index 0 is the provider's result, index 1 the timer. The operator cancels the side that lost
    // and waits for it to finish before this coroutine resumes.
    auto outcome = co_await (std::move(call) || std::move(ran_out));
    if (outcome.index() == 1) co_return fail(config_error("llm call timed out after " + compact_duration(request.timeout)));
    auto answered = std::move(std::get<0>(outcome));
    if (!answered.has_value()) co_return fail(config_error(answered.error()));
    RecallModelReply reply{.text = std::move(answered->text),
                           .model = request.model,
                           .input_tokens = answered->input_tokens,
                           .output_tokens = answered->output_tokens,
                           .cost_usd = 0};
    // Prices are per million tokens: at 3 for input and 15 for output, 2000 input and 1000 output
    // tokens cost 0.006 + 0.015 = 0.021. A model without an entry keeps the cost of 0.
    if (const auto price = pricing.find(request.model); price != pricing.end()) {
      reply.cost_usd = price->second.input * (reply.input_tokens / 1'000'000.0) +
                       price->second.output * (reply.output_tokens / 1'000'000.0);
    }
    co_return reply;
  }

 private:
  // Works on its own copy of the request, so `complete` can go on using the original. Whatever is
  // neither `anthropic` nor `gemini` goes to OpenAI, which relies on the provider check made in
  // `complete`.
  static boost::asio::awaitable<model_client::ProviderResult> send(model_client::ModelHttpClient http,
                                                                   std::string provider, std::string api_key,
                                                                   RecallSelectionRequest request) {
    if (provider == "anthropic") {
      co_return co_await model_client::call_anthropic(http, api_key, request.model, request.system_text,
                                                      request.user_text, request.thinking);
    }
    if (provider == "gemini") {
      co_return co_await model_client::call_gemini(http, api_key, request.model, request.system_text,
                                                   request.user_text, request.thinking);
    }
    co_return co_await model_client::call_openai(http, api_key, request.model, request.system_text,
                                                 request.user_text, request.thinking);
  }
};

}  // namespace

std::shared_ptr<RecallModelClient> make_recall_model_client() { return std::make_shared<HttpRecallModelClient>(); }

// The alias `google` finds the key stored under `gemini`. Without an entry the result is empty,
// which `complete` reports as a missing key.
std::string recall_provider_api_key(const std::map<std::string, std::string>& api_keys, const std::string& provider) {
  const std::string key_name = provider == "google" ? std::string("gemini") : provider;
  const auto found = api_keys.find(key_name);
  return found == api_keys.end() ? std::string() : found->second;
}

// Tries whole seconds, fractional seconds, whole milliseconds, then fractional milliseconds.
// 1,500,000,000 ns is formatted as `1.500000000` and stripped to `1.5s`; 250,000,000 ns gives
// `250ms`; 1,500 ns gives `0.0015ms`. Zero passes the first test and prints `0s`.
std::string compact_duration(std::chrono::nanoseconds duration) {
  using std::chrono::nanoseconds;
  const auto count = duration.count();
  if (count % 1'000'000'000 == 0) return std::to_string(count / 1'000'000'000) + "s";
  if (duration >= std::chrono::seconds(1)) {
    std::string text = fmt::format("{:.9f}", static_cast<double>(count) / 1e9);
    while (text.back() == '0') text.pop_back();
    return text + "s";
  }
  if (count % 1'000'000 == 0) return std::to_string(count / 1'000'000) + "ms";
  std::string text = fmt::format("{:.6f}", static_cast<double>(count) / 1e6);
  while (text.back() == '0') text.pop_back();
  return text + "ms";
}

}  // namespace qz::recall
