/*
 * Turns a finished chat's outcome into one stored row. record_chat_call settles the tokens, has
 * chat_call_cost price them, stamps the row with a fresh id and the clock's time, and inserts it;
 * the insert's result decides between an error line with a returned failure and an info line.
 */
#include "assistant/chat_call_log.hpp"

#include "core/ids/ids.hpp"
#include "core/log/log.hpp"
#include "core/time/time_text.hpp"
#include "storage/records/api_logs.hpp"

namespace qz::assistant {

// Looks the model up by its exact name; without an entry the default result, cost 0 and not known,
// keeps an unpriced call apart from a free one.
ChatCallCost chat_call_cost(const std::map<std::string, settings::ModelPricing>& pricing, const std::string& model,
                            const StreamUsage& usage) {
  const auto price = pricing.find(model);
  if (price == pricing.end()) return {};
  // Prices are per million tokens: 2000 input tokens at 3 and 500 output tokens at 15 cost 0.006 +
  // 0.0075 = 0.0135.
  return {.cost_usd = static_cast<double>(usage.input_tokens) / 1'000'000.0 * price->second.input +
                      static_cast<double>(usage.output_tokens) / 1'000'000.0 * price->second.output,
          .known = true};
}

Result<void, std::string> record_chat_call(storage::Database& database,
                                           const std::map<std::string, settings::ModelPricing>& pricing,
                                           const ChatCallOutcome& outcome, const time::Clock& clock) {
  // A failed chat reports no tokens, whatever arrived before it failed.
  const StreamUsage usage = outcome.error ? StreamUsage{} : outcome.usage;
  // Priced after the reset above, so a failed chat with a priced model gets a known cost of 0.
  const ChatCallCost cost = chat_call_cost(pricing, outcome.model, usage);
  const std::string id = ids::new_uuid_v4();
  const std::string stamp = time::rfc3339(clock.now(), time::Fraction::kAuto, time::Offset::kNumericOffset);
  // A view into outcome.error, which stays alive through the insert; it remains empty for a chat
  // that succeeded.
  std::optional<std::string_view> error_message;
  if (outcome.error) error_message = *outcome.error;
  // Latency, HTTP status and request id are not part of the outcome, so they are passed as
  // nullopt; cached and reasoning tokens are fixed at 0.
  auto inserted = storage::insert_api_log(database, {.id = id,
                                                     .timestamp = stamp,
                                                     .provider = outcome.provider,
                                                     .model = outcome.model,
                                                     .correlation_id = outcome.assistant_id,
                                                     .correlation_kind = "session",
                                                     .feature = "unknown",
                                                     .input_tokens = usage.input_tokens,
                                                     .output_tokens = usage.output_tokens,
                                                     .cached_input_tokens = 0,
                                                     .reasoning_tokens = 0,
                                                     .cost_usd = cost.cost_usd,
                                                     .cost_usd_known = cost.known,
                                                     .pricing_source = std::nullopt,
                                                     .outcome = outcome.error ? "error" : "ok",
                                                     .billing = "api_key",
                                                     .latency_ms = std::nullopt,
                                                     .http_status = std::nullopt,
                                                     .request_id = std::nullopt,
                                                     .error_message = error_message});
  if (!inserted) {
    const std::string text = inserted.error().display();
    QZ_LOG_ERROR(kAssistantChatLogTarget, "[assistant_chat] Failed to insert API log: {}", text);
    return fail(text);
  }
  // An unknown cost prints as 0.000000 here; only the row's cost_usd_known tells it from a real 0.
  QZ_LOG_INFO(kAssistantChatLogTarget,
              "[assistant_chat] Logged API call: provider={}, model={}, tokens={}/{}, cost={:.6f}", outcome.provider,
              outcome.model, usage.input_tokens, usage.output_tokens, cost.cost_usd);
  return {};
}

}  // namespace qz::assistant
