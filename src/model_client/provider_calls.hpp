#pragma once
// The model-provider request operations. Each sends one request through
// send_provider_request (its failure texts are listed there) and yields the
// answer text with the two token counts, or one error text. Provider names
// are compared exactly: "anthropic", "openai", "gemini", "openrouter".
// Awaited on the caller's executor; abandoning a call at any wait drops its
// request and closes the connection. Nothing is kept between calls.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "model_client/provider_request.hpp"

namespace qz::model_client {

using ProviderResult = Result<ProviderReply, std::string>;

// A fresh client with the default limits for this one call; OpenAI and
// Gemini are asked for a JSON answer, OpenRouter gets no effort. Any other
// name fails with "Unknown provider: {}" and sends nothing.
boost::asio::awaitable<ProviderResult> call_model_provider(std::string provider, std::string api_key, std::string model,
                                                           std::string system_prompt, std::string user_prompt,
                                                           std::string reasoning_effort);

boost::asio::awaitable<ProviderResult> call_anthropic(const ModelHttpClient& client, std::string_view api_key,
                                                      std::string_view model, std::string_view system_prompt,
                                                      std::string_view user_prompt, std::string_view reasoning_effort);
boost::asio::awaitable<ProviderResult> send_openai_request(const ModelHttpClient& client, std::string_view api_key,
                                                           std::string_view model, std::string_view system_prompt,
                                                           std::string_view user_prompt,
                                                           std::string_view reasoning_effort, bool json_answer);
boost::asio::awaitable<ProviderResult> call_openai(const ModelHttpClient& client, std::string_view api_key,
                                                   std::string_view model, std::string_view system_prompt,
                                                   std::string_view user_prompt, std::string_view reasoning_effort);
boost::asio::awaitable<ProviderResult> call_openai_text(const ModelHttpClient& client, std::string_view api_key,
                                                        std::string_view model, std::string_view system_prompt,
                                                        std::string_view user_prompt,
                                                        std::string_view reasoning_effort);
boost::asio::awaitable<ProviderResult> send_gemini_request(const ModelHttpClient& client, std::string_view api_key,
                                                           std::string_view model, std::string_view system_prompt,
                                                           std::string_view user_prompt,
                                                           std::string_view reasoning_effort, bool json_answer);
boost::asio::awaitable<ProviderResult> call_gemini(const ModelHttpClient& client, std::string_view api_key,
                                                   std::string_view model, std::string_view system_prompt,
                                                   std::string_view user_prompt, std::string_view reasoning_effort);
boost::asio::awaitable<ProviderResult> call_gemini_text(const ModelHttpClient& client, std::string_view api_key,
                                                        std::string_view model, std::string_view system_prompt,
                                                        std::string_view user_prompt,
                                                        std::string_view reasoning_effort);
boost::asio::awaitable<ProviderResult> call_openrouter(const ModelHttpClient& client, std::string_view api_key,
                                                       std::string_view model, std::string_view system_prompt,
                                                       std::string_view user_prompt);

// call_model_provider driven to its end on the calling thread, for
// synchronous callers. Refuses to run on a runtime worker (it would hold
// that worker for the whole request) with "the model request cannot wait on
// a runtime worker".
[[nodiscard]] ProviderResult call_model_provider_blocking(std::string provider, std::string api_key, std::string model,
                                                          std::string system_prompt, std::string user_prompt,
                                                          std::string reasoning_effort);

}  // namespace qz::model_client
