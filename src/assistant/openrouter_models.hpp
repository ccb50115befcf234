#pragma once
// OpenRouter's model catalogue as the interface lists it (prices per million
// tokens, a free flag, defaults for missing fields), kept for 900 seconds in
// one process-wide cache whatever key fetched it; and the OpenRouter key
// test. Neither touches settings, the database or the API-call log.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "model_client/api_key_test.hpp"

namespace qz::assistant {

struct ApiPricing {
  std::optional<std::string> prompt;  // price of one token, as decimal text
  std::optional<std::string> completion;
};

struct ApiArchitecture {
  std::optional<std::vector<std::string>> input_modalities;
  std::optional<std::vector<std::string>> output_modalities;
};

struct ApiModel {
  std::string id;
  std::string name;
  std::optional<ApiPricing> pricing;
  std::optional<std::uint64_t> context_length;
  std::optional<ApiArchitecture> architecture;
};

struct ApiModelsResponse {
  std::vector<ApiModel> data;
};

struct OpenRouterModel {
  std::string id;
  std::string name;
  bool is_free = false;
  std::vector<std::string> input_modalities;
  std::vector<std::string> output_modalities;
  std::uint64_t context_length = 4096;
  double pricing_input = 0.0;  // per million tokens; NaN or infinity written as null
  double pricing_output = 0.0;
  friend bool operator==(const OpenRouterModel&, const OpenRouterModel&) = default;
};

// A price text: an optional sign, then digits with an optional point (at
// least one digit) and an optional exponent, or "inf", "infinity", "nan" in
// any case. Anything else, the empty text included, reads as 0.
[[nodiscard]] double read_price_text(std::string_view text);

[[nodiscard]] OpenRouterModel to_openrouter_model(ApiModel model);

// The kept catalogue. `now` is the clock its age is measured on (the boot
// clock, which counts suspended time).
class OpenRouterModelsCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::duration()>;
  OpenRouterModelsCache();
  explicit OpenRouterModelsCache(Clock now) : now_(std::move(now)) {}

  // The list when it was fetched less than 900 seconds ago.
  [[nodiscard]] std::optional<std::vector<OpenRouterModel>> fresh() const;
  void store(std::vector<OpenRouterModel> models);

 private:
  Clock now_;
  mutable std::mutex mutex_;
  std::optional<std::pair<std::chrono::steady_clock::duration, std::vector<OpenRouterModel>>> kept_;
};

inline constexpr std::chrono::seconds kOpenRouterModelsFreshFor{900};

// The kept list when fresh; otherwise one GET of the models list (connect
// 10 s, whole exchange 300 s), converted and kept. "Failed to fetch
// OpenRouter models: …", "OpenRouter API error {status}: {body}", "Failed to
// parse OpenRouter models: …".
boost::asio::awaitable<Result<std::vector<OpenRouterModel>, std::string>> fetch_openrouter_models(
    OpenRouterModelsCache& cache, std::string api_key);

boost::asio::awaitable<model_client::ApiKeyTestResult> test_openrouter_key(std::string api_key);

}  // namespace qz::assistant

template <>
struct qz::json::RecordTraits<qz::assistant::ApiPricing> {
  using R = assistant::ApiPricing;
  static constexpr std::string_view name = "ApiPricing";
  static constexpr auto fields = std::make_tuple(field("prompt", &R::prompt), field("completion", &R::completion));
};

template <>
struct qz::json::RecordTraits<qz::assistant::ApiArchitecture> {
  using R = assistant::ApiArchitecture;
  static constexpr std::string_view name = "ApiArchitecture";
  static constexpr auto fields = std::make_tuple(field("input_modalities", &R::input_modalities),
                                                 field("output_modalities", &R::output_modalities));
};

template <>
struct qz::json::RecordTraits<qz::assistant::ApiModel> {
  using R = assistant::ApiModel;
  static constexpr std::string_view name = "ApiModel";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("name", &R::name), field("pricing", &R::pricing),
                      field("context_length", &R::context_length), field("architecture", &R::architecture));
};

template <>
struct qz::json::RecordTraits<qz::assistant::ApiModelsResponse> {
  using R = assistant::ApiModelsResponse;
  static constexpr std::string_view name = "ApiModelsResponse";
  static constexpr auto fields = std::make_tuple(field("data", &R::data));
};

template <>
struct qz::json::RecordTraits<qz::assistant::OpenRouterModel> {
  using R = assistant::OpenRouterModel;
  static constexpr std::string_view name = "OpenRouterModel";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("name", &R::name), field("isFree", &R::is_free),
      field("inputModalities", &R::input_modalities), field("outputModalities", &R::output_modalities),
      field("contextLength", &R::context_length), field("pricingInput", &R::pricing_input),
      field("pricingOutput", &R::pricing_output));
};
