/*
 * Fetches OpenRouter's model list, converts it for display and keeps it for later calls.
 * fetch_openrouter_models asks the cache first; a miss leads to the HTTP exchange, the decoding,
 * to_openrouter_model for each entry and then the store. Every failure returns before the store,
 * so a bad answer leaves the kept list as it was. The mutex covers single cache accesses and not
 * the fetch, so two callers that both miss will both fetch, and the later store wins.
 */
#include "assistant/openrouter_models.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "core/json/codec.hpp"
#include "core/log/log.hpp"
#include "core/time/boot_clock.hpp"
#include "core/utf8.hpp"
#include "model_client/provider_endpoints.hpp"
#include "model_client/provider_request.hpp"
#include "model_client/status_display.hpp"
#include "platform/http/async_exchange.hpp"

namespace qz::assistant {
namespace {

constexpr const char* kOpenRouterLogTarget = "quillarbor_lib::commands::openrouter";

// Only text is folded, so word must be given in lower case. The size test comes first because
// std::equal reads as many characters of word as text has.
bool equals_ignoring_case(std::string_view text, std::string_view word) {
  return text.size() == word.size() && std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `text` is digits with an optional point and at least one digit,
// then an optional exponent: the only number shapes a price may take.
bool is_decimal_shape(std::string_view text) {
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  // Refuses "." and "e5", while "1." and ".5" pass.
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t exponent_start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    // An exponent mark needs digits after it, so "1e" and "1e+" are refused.
    if (i == exponent_start) return false;
  }
  return i == text.size();
}

// The member pointer chooses which price to read. A missing pricing record and a missing field
// both count as 0; "0.000003" per token gives about 3 per million.
double per_million(const std::optional<ApiPricing>& pricing, std::optional<std::string> ApiPricing::*price) {
  const double value = pricing.has_value() && (*pricing.*price).has_value() ? read_price_text(*(*pricing.*price)) : 0.0;
  // A price below zero, such as "-1", becomes 0. NaN compares false here and is passed on.
  if (value < 0) return 0.0;
  return value * 1'000'000.0;
}

std::vector<std::string> modalities_or_text(std::optional<std::vector<std::string>> modalities) {
  // Only an absent list gets the default; a list that is present but empty stays empty.
  if (modalities.has_value()) return std::move(*modalities);
  return {"text"};
}

}  // namespace

double read_price_text(std::string_view text) {
  bool negative = false;
  std::string_view rest = text;
  // The sign is taken off by hand because from_chars accepts no leading plus. Only one is removed,
  // so "+-5" fails the shape test below and reads as 0.
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  if (equals_ignoring_case(rest, "inf") || equals_ignoring_case(rest, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_case(rest, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // from_chars alone would stop at the first foreign character and read "12abc" as 12; this test
  // makes the whole text count.
  if (!is_decimal_shape(rest)) return 0.0;
  double value = 0.0;
  // from_chars reads this shape exactly. Beyond the double's range a value
  // becomes an infinity, below it zero (a negative exponent).
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  // from_chars leaves value untouched when the result is out of range, so the exponent's sign
  // decides: "1e-999" gives 0 and "1e999" infinity.
  if (error == std::errc::result_out_of_range) {
    const std::size_t exponent = rest.find_first_of("eE");
    const bool tiny = exponent != std::string_view::npos && exponent + 1 < rest.size() && rest[exponent + 1] == '-';
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (error != std::errc() || end != rest.data() + rest.size()) {
    return 0.0;
  }
  return negative ? -value : value;
}

OpenRouterModel to_openrouter_model(ApiModel model) {
  OpenRouterModel entry;
  entry.id = std::move(model.id);
  entry.name = std::move(model.name);
  entry.pricing_input = per_million(model.pricing, &ApiPricing::prompt);
  entry.pricing_output = per_million(model.pricing, &ApiPricing::completion);
  // Both prices must be zero. A model without pricing therefore counts as free, while a NaN price
  // equals nothing and does not.
  entry.is_free = entry.pricing_input == 0.0 && entry.pricing_output == 0.0;
  if (model.architecture.has_value()) {
    entry.input_modalities = modalities_or_text(std::move(model.architecture->input_modalities));
    entry.output_modalities = modalities_or_text(std::move(model.architecture->output_modalities));
  } else {
    entry.input_modalities = {"text"};
    entry.output_modalities = {"text"};
  }
  // The default applies only when the field is absent; a reported 0 is kept.
  entry.context_length = model.context_length.value_or(4096);
  return entry;
}

OpenRouterModelsCache::OpenRouterModelsCache() : now_(&time::since_boot) {}

// Returns a copy, so the caller's list is unaffected by a later store and the lock is released on
// return.
std::optional<std::vector<OpenRouterModel>> OpenRouterModelsCache::fresh() const {
  std::lock_guard lock(mutex_);
  if (!kept_.has_value()) return std::nullopt;
  // now_ runs while the mutex is held, so a clock passed to the constructor must not call back
  // into the cache. Truncation to seconds does not shift the limit: 899.9 s counts as 899 and is
  // fresh, 900 s is not.
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now_() - kept_->first);
  if (age >= kOpenRouterModelsFreshFor) return std::nullopt;
  return kept_->second;
}

void OpenRouterModelsCache::store(std::vector<OpenRouterModel> models) {
  const auto now = now_();
  std::lock_guard lock(mutex_);
  // Replaces time and list together under the lock. The age thus runs from the moment of storing,
  // not from the start of the request.
  kept_.emplace(now, std::move(models));
}

boost::asio::awaitable<Result<std::vector<OpenRouterModel>, std::string>> fetch_openrouter_models(
    OpenRouterModelsCache& cache, std::string api_key) {
  // The cache is held by reference and must outlive the coroutine, whereas the key is the
  // coroutine's own copy. fresh() releases its lock before the co_await below, so no lock is held
  // while waiting.
  if (auto kept = cache.fresh()) co_return std::move(*kept);
  // The client's limits: a list that never comes ends the call with the
  // client's time-out text.
  const model_client::ModelHttpClient client;
  std::vector<http::HeaderField> headers;
  headers.push_back({"Authorization", "Bearer " + api_key});
  headers.push_back({"HTTP-Referer", std::string(model_client::kOpenRouterReferer)});
  headers.push_back({"X-Title", std::string(model_client::kOpenRouterTitle)});
  auto answer = co_await model_client::exchange_with_provider(client, "openrouter", "GET", "/api/v1/models",
                                                              std::move(headers), {});
  if (!answer) {
    const model_client::ProviderExchangeFailure& failure = answer.error();
    if (failure.stage == model_client::ProviderExchangeFailure::Stage::kSend) {
      co_return fail("Failed to fetch OpenRouter models: " + failure.text);
    }
    // A refusal whose body cannot be read is quoted with an empty body.
    if (failure.status < 200 || failure.status > 299) {
      co_return fail("OpenRouter API error " + model_client::status_display(failure.status) + ": ");
    }
    // The status was a success but the body could not be read, which is reported like a body that
    // does not decode.
    co_return fail("Failed to parse OpenRouter models: " + failure.text);
  }
  if (answer->status < 200 || answer->status > 299) {
    co_return fail("OpenRouter API error " + model_client::status_display(answer->status) + ": " + answer->body);
  }
  auto decoded = json::decode_text<ApiModelsResponse>(answer->body);
  if (!decoded.has_value()) co_return fail("Failed to parse OpenRouter models: " + decoded.error().display());
  std::vector<OpenRouterModel> models;
  models.reserve(decoded->data.size());
  for (ApiModel& model : decoded->data) models.push_back(to_openrouter_model(std::move(model)));
  const auto free = std::count_if(models.begin(), models.end(), [](const OpenRouterModel& m) { return m.is_free; });
  QZ_LOG_INFO(kOpenRouterLogTarget, "[openrouter] Fetched {} models ({} free)", models.size(), free);
  // Passes a copy on purpose: models is returned on the next line, and moving it here would leave
  // the caller with a moved-from list.
  cache.store(models);
  co_return models;
}

// Not a coroutine itself: the shared test's awaitable goes straight to the caller, and the model
// cache is not involved.
boost::asio::awaitable<model_client::ApiKeyTestResult> test_openrouter_key(std::string api_key) {
  return model_client::test_provider_api_key("openrouter", std::move(api_key));
}

}  // namespace qz::assistant
