#pragma once
// One non-streaming model-provider request, driven by the provider's
// profile: where it goes, which headers it carries in which order, where the
// answer text and the two token counts are read, and how a refusal is
// worded. Every provider call (and every later caller with a body of its
// own) goes through send_provider_request.
//
// Failure texts, {label} being the profile's:
//   "{label} request failed: {libcurl's words}"   nothing came back (also a
//       time-out: "... request failed: Operation timed out after ...");
//   "{label} request failed: the API key contains a line break or NUL
//       character"   refused before connecting; the key is never quoted;
//   the refusal text (profile rule) for a status outside 200..299, a 3xx
//       included (no redirect is followed);
//   "{label} response parse failed: {reason}"   the 2xx body is not JSON, or
//       is longer than the body limit;
//   the profile's no-text text when the answer path leads to no string.
// A missing or unusable token count is 0 and logs its warning; it never
// fails the request. Awaited on the caller's executor; abandoning the call
// at any wait drops the request and closes its connection.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "platform/http/async_exchange.hpp"

namespace qz::model_client {

inline constexpr std::string_view kSummarizerLogTarget = "quillarbor_lib::changelog::summarizer";

struct ProviderReply {
  std::string text;  // exactly as the provider wrote it
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  friend bool operator==(const ProviderReply&, const ProviderReply&) = default;
};

// The settings of the requests sent through it; holds no connection.
struct ModelHttpClient {
  std::chrono::milliseconds connect_limit{10'000};
  // The whole exchange; none waits until the provider answers or the
  // connection fails.
  std::optional<std::chrono::milliseconds> total_limit{std::chrono::milliseconds{300'000}};
  std::size_t max_body_bytes = std::size_t{8} << 20;
};

// One step of a path into the answer: an object key, or the first element
// of an array (an empty key).
struct AnswerStep {
  std::string_view key;
};
inline constexpr AnswerStep kFirstElement{};

// The part of a refused request's body that kStatusAndBodyHead quotes.
inline constexpr std::size_t kRefusalBodyHeadBytes = 500;

enum class RefusalText : std::uint8_t {
  kStatusAndBody,      // "{label} API error {status_display}: {whole body}"
  kProviderErrorText,  // provider_error_text of label, status and body
  kStatusAndBodyHead,  // "{label} API error {status_display}: {the body's first 500 bytes}"
};

struct ProviderProfile {
  std::string_view label;        // "OpenAI", in every text of the request
  std::string_view endpoint_id;  // its row in the endpoint table
  std::string path;
  // In the order sent; the key header among them. "content-type" too.
  std::vector<http::HeaderField> headers;
  std::vector<AnswerStep> answer_path;
  std::vector<AnswerStep> input_count_path;
  std::vector<AnswerStep> output_count_path;
  std::string_view no_text_text;
  std::string_view missing_input_warning;
  std::string_view missing_output_warning;
  RefusalText refusal = RefusalText::kStatusAndBody;
};

// `api_key` is only checked here (the profile's headers already carry it):
// a CR, LF or NUL in it refuses the request before connecting.
boost::asio::awaitable<Result<ProviderReply, std::string>> send_provider_request(const ModelHttpClient& client,
                                                                                 ProviderProfile profile,
                                                                                 std::string_view api_key,
                                                                                 std::string body);

// The streamed form of send_provider_request: the same checks and request,
// answered with the open exchange once a 2xx head arrived, for the caller to
// read chunk by chunk. The stream gets the connect limit but no total limit
// (its reader bounds each wait itself). Failures: "{label} request failed:
// ..." and the refusal text (the error body read whole, up to the body
// limit).
boost::asio::awaitable<Result<http::AsyncExchange, std::string>> open_provider_stream(const ModelHttpClient& client,
                                                                                      ProviderProfile profile,
                                                                                      std::string_view api_key,
                                                                                      std::string body);

// What a provider answered, for callers that word their own texts: the
// status and the whole body as text (bytes that are not UTF-8 as U+FFFD;
// past the client's body limit cut at a character start).
struct ProviderExchangeAnswer {
  std::uint16_t status = 0;
  std::string body;
};

// Where a plain exchange failed: nothing came back (kSend; a time-out, a
// refused header such as a key holding a line break), or the body broke off.
struct ProviderExchangeFailure {
  enum class Stage : std::uint8_t { kSend, kBody };
  Stage stage = Stage::kSend;
  std::string text;          // libcurl's words; never quotes a header value
  std::uint16_t status = 0;  // the answer's status when the body broke off
};

// One request to `path` of the provider API named by `endpoint_id`, with the
// client's connect and total limits, no redirect followed.
boost::asio::awaitable<Result<ProviderExchangeAnswer, ProviderExchangeFailure>> exchange_with_provider(
    const ModelHttpClient& client, std::string_view endpoint_id, std::string method, std::string path,
    std::vector<http::HeaderField> headers, std::string body);

// A token count as the providers send it: a JSON integer without sign,
// fraction or exponent; larger than 32 bits is 4,294,967,295.
[[nodiscard]] std::optional<std::uint32_t> usable_token_count(const json::Value* count);

}  // namespace qz::model_client
