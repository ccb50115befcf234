/*
 * Sends a model provider's request over HTTP and turns what comes back into a reply or a worded
 * failure. The profiled calls, whole and streamed, share one opening step that checks the key,
 * builds the URL and moves the headers out of the profile; the rest of the profile then words the
 * refusals and guides the reading of the answer. A whole reply is parsed as JSON, and its text and
 * token counts are found by walking the profile's paths. A separate plain exchange takes its
 * request parts directly and hands back whatever status arrived, with the body unparsed.
 */
#include "model_client/provider_request.hpp"

#include <fmt/format.h>

#include <limits>
#include <utility>

#include "core/json/parse.hpp"
#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "model_client/provider_endpoints.hpp"
#include "model_client/provider_error_text.hpp"
#include "model_client/status_display.hpp"
#include "platform/http/header_checks.hpp"

namespace qz::model_client {

namespace {

// The result points into `root` and is good only while that document lives. With the path choices,
// first element, message, content, the document {"choices":[]} stops at the empty array and gives
// null. An empty path gives the root itself.
const json::Value* follow(const json::Value& root, const std::vector<AnswerStep>& path) {
  const json::Value* at = &root;
  for (const AnswerStep& step : path) {
    if (step.key.empty()) {
      const json::Array* array = at->as_array();
      if (array == nullptr || array->empty()) return nullptr;
      at = &array->front();
    } else {
      at = at->find(step.key);
      if (at == nullptr) return nullptr;
    }
  }
  return at;
}

// A null from follow goes straight into usable_token_count, so a missing field and an unusable
// value end alike: one warning and a count of 0.
std::uint32_t read_count(const json::Value& root, const std::vector<AnswerStep>& path, std::string_view warning) {
  if (auto count = usable_token_count(follow(root, path))) return *count;
  QZ_LOG_WARN(kSummarizerLogTarget, "{}", warning);
  return 0;
}

// A body as text: past the limit cut at a character start, bytes
// that are not UTF-8 as U+FFFD.
std::string body_as_text(std::string_view bytes, std::size_t max_bytes) {
  return to_valid_utf8(cut_at_character(bytes, max_bytes));
}

// Under the default rule, status 401 with the body "no" reads "OpenAI API error 401 Unauthorized:
// no".
std::string refusal_text(const ProviderProfile& profile, std::uint16_t status, const std::string& body) {
  if (profile.refusal == RefusalText::kProviderErrorText) return provider_error_text(profile.label, status, body);
  if (profile.refusal == RefusalText::kStatusAndBodyHead) {
    return fmt::format("{} API error {}: {}", profile.label, status_display(status),
                       utf8_prefix(body, kRefusalBodyHeadBytes));
  }
  return fmt::format("{} API error {}: {}", profile.label, status_display(status), body);
}

// Sends the request and waits for its head. `profile` keeps everything but
// its headers, which go into the request.
boost::asio::awaitable<Result<http::AsyncExchange, std::string>> open_provider_exchange(const ModelHttpClient& client,
                                                                                        ProviderProfile& profile,
                                                                                        std::string_view api_key,
                                                                                        std::string body,
                                                                                        bool total_limit) {
  if (http::has_line_break_or_nul(api_key)) {
    co_return fail(fmt::format("{} request failed: the API key contains a line break or NUL character", profile.label));
  }
  const std::string base = provider_api_base(profile.endpoint_id).value_or(std::string());
  http::ExchangeRequest request;
  request.method = "POST";
  request.url = base + profile.path;
  // Plain http is allowed only for a loopback base; for any other base the transfer is held to
  // https.
  request.protocols = is_loopback_http_base(base) ? "http" : "https";
  request.headers = std::move(profile.headers);
  request.body = std::move(body);
  request.connect_limit = client.connect_limit;
  if (total_limit) request.total_limit = client.total_limit;
  auto exchange = co_await http::open_exchange(std::move(request));
  if (!exchange) co_return fail(fmt::format("{} request failed: {}", profile.label, exchange.error().text));
  co_return std::move(*exchange);
}

}  // namespace

boost::asio::awaitable<Result<http::AsyncExchange, std::string>> open_provider_stream(const ModelHttpClient& client,
                                                                                      ProviderProfile profile,
                                                                                      std::string_view api_key,
                                                                                      std::string body) {
  // `profile` is this coroutine's own copy, so the reference handed on stays valid across the
  // waits, and its label is still there for the refusal text.
  auto exchange = co_await open_provider_exchange(client, profile, api_key, std::move(body), false);
  if (!exchange) co_return fail(std::move(exchange.error()));
  const std::uint16_t status = exchange->head().status;
  // The body of a 2xx answer is left unread for the caller; only a refusal's body is read here.
  if (status >= 200 && status <= 299) co_return std::move(*exchange);
  auto answer = co_await exchange->read_body(client.max_body_bytes);
  // A refusal whose body cannot be read is still reported as a refusal, with an empty body text.
  const std::string text = answer ? body_as_text(answer->bytes, client.max_body_bytes) : std::string();
  co_return fail(refusal_text(profile, status, text));
}

boost::asio::awaitable<Result<ProviderExchangeAnswer, ProviderExchangeFailure>> exchange_with_provider(
    const ModelHttpClient& client, std::string_view endpoint_id, std::string method, std::string path,
    std::vector<http::HeaderField> headers, std::string body) {
  using Stage = ProviderExchangeFailure::Stage;
  const std::string base = provider_api_base(endpoint_id).value_or(std::string());
  http::ExchangeRequest request;
  request.method = std::move(method);
  request.url = base + path;
  request.protocols = is_loopback_http_base(base) ? "http" : "https";
  request.headers = std::move(headers);
  request.body = std::move(body);
  request.connect_limit = client.connect_limit;
  request.total_limit = client.total_limit;
  auto exchange = co_await http::open_exchange(std::move(request));
  // The status is 0 because no head arrived.
  if (!exchange) co_return fail(ProviderExchangeFailure{Stage::kSend, std::move(exchange.error().text), 0});
  auto answer = co_await exchange->read_body(client.max_body_bytes);
  if (!answer) {
    // The head had already arrived, so its status is passed on with the read error.
    co_return fail(ProviderExchangeFailure{Stage::kBody, std::move(answer.error().text), exchange->head().status});
  }
  // A status outside 200..299 is an answer here too, not a failure; the caller has to judge it.
  co_return ProviderExchangeAnswer{.status = exchange->head().status,
                                   .body = body_as_text(answer->bytes, client.max_body_bytes)};
}

// Null is accepted, so the result of follow can be passed in without a check. The is_u64 test must
// stay ahead of the unchecked read.
std::optional<std::uint32_t> usable_token_count(const json::Value* count) {
  if (count == nullptr || !count->is_u64()) return std::nullopt;
  const std::uint64_t value = count->unsigned_unchecked();
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Clamped rather than cut to its low bits: 5,000,000,000 gives 4,294,967,295, where the bare
  // cast would give 705,032,704.
  return static_cast<std::uint32_t>(value > kMax ? kMax : value);
}

boost::asio::awaitable<Result<ProviderReply, std::string>> send_provider_request(const ModelHttpClient& client,
                                                                                 ProviderProfile profile,
                                                                                 std::string_view api_key,
                                                                                 std::string body) {
  auto exchange = co_await open_provider_exchange(client, profile, api_key, std::move(body), true);
  if (!exchange) co_return fail(std::move(exchange.error()));
  const std::uint16_t status = exchange->head().status;
  // One byte past the limit tells a body at the limit from one beyond it.
  auto answer = co_await exchange->read_body(client.max_body_bytes + 1);
  // The status is judged before the read error and the size, so a refused request is worded as a
  // refusal even when its body broke off or is too long.
  if (status < 200 || status > 299) {
    // A body that cannot be read counts as empty.
    const std::string text = answer ? body_as_text(answer->bytes, client.max_body_bytes) : std::string();
    co_return fail(refusal_text(profile, status, text));
  }
  if (!answer) co_return fail(fmt::format("{} response parse failed: {}", profile.label, answer.error().text));
  // With the default limit a body of exactly 8,388,608 bytes passes, and one byte more is refused
  // instead of being parsed in part.
  if (answer->bytes.size() > client.max_body_bytes) {
    co_return fail(fmt::format("{} response parse failed: the response body is larger than {} bytes", profile.label,
                               client.max_body_bytes));
  }
  auto document = json::parse(answer->bytes);
  if (!document) co_return fail(fmt::format("{} response parse failed: {}", profile.label, document.error().display()));
  const json::Value* text = follow(*document, profile.answer_path);
  // An empty string still counts as an answer; a missing value or one of another type gives the
  // no-text failure.
  if (text == nullptr || !text->is_string()) co_return fail(std::string(profile.no_text_text));
  ProviderReply reply;
  reply.text = *text->as_string();
  // The counts are read after the text, so an answer without text logs no count warning.
  reply.input_tokens = read_count(*document, profile.input_count_path, profile.missing_input_warning);
  reply.output_tokens = read_count(*document, profile.output_count_path, profile.missing_output_warning);
  co_return reply;
}

}  // namespace qz::model_client
