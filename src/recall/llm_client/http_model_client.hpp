#pragma once
// The recall features' model client: one provider request per call, under
// the request's time-out, priced by the exact model name. Requests go
// through the shared model-provider client; this adds the key check, the
// deadline and the price.

#include <chrono>
#include <memory>
#include <string>

#include "recall/enricher/recall_model_client.hpp"

namespace qz::recall {

// The error texts are the configuration kind's display: "config error: no
// API key configured for provider {}" (checked first, nothing is sent),
// "config error: unknown provider: {}" (anything but "anthropic", "openai",
// "gemini" and its alias "google"), "config error: llm call timed out after
// {30s}", or the provider call's own text behind "config error: ".
[[nodiscard]] std::shared_ptr<RecallModelClient> make_recall_model_client();

// The deadline as the time-out message prints it: "30s", "1.5s", "250ms".
[[nodiscard]] std::string compact_duration(std::chrono::nanoseconds duration);

}  // namespace qz::recall
