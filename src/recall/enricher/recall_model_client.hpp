#pragma once
// The language model that picks recall notes: one request, one reply. The
// real client (provider protocols, pricing) belongs to the recall vault's
// side; the selection step only needs this seam, and tests answer it with a
// scripted fake.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "settings/settings_records.hpp"

namespace qz::recall {

struct RecallSelectionRequest {
  std::string provider;  // as configured ("google" stays "google")
  std::string model;
  std::string system_text;
  std::string user_text;
  std::string thinking;
  std::chrono::seconds timeout{30};
};

struct RecallModelReply {
  std::string text;
  std::string model;  // the model that answered
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  double cost_usd = 0;
};

class RecallModelClient {
 public:
  virtual ~RecallModelClient() = default;
  // Sends the request with the provider's API key and prices the reply with
  // `pricing`. The call gives up after the request's time-out. The error is
  // the display text of what failed.
  virtual boost::asio::awaitable<Result<RecallModelReply, std::string>> complete(
      RecallSelectionRequest request, std::string api_key,
      std::map<std::string, settings::ModelPricing> pricing) = 0;
};

// What the selection step may use of the model: the client, the provider
// name as configured, its API key ("google" is keyed "gemini") and a copy of
// the price table.
// The API key configured for a recall provider; "google" is keyed "gemini".
// Empty when none is configured.
[[nodiscard]] std::string recall_provider_api_key(const std::map<std::string, std::string>& api_keys,
                                                  const std::string& provider);

struct RecallModelAccess {
  std::shared_ptr<RecallModelClient> client;  // none: every call fails
  std::string provider;
  std::string api_key;
  std::map<std::string, settings::ModelPricing> pricing;
};

}  // namespace qz::recall
