/*
 * Builds a provider's JSON request body, pairs it with that provider's profile and hands both to
 * send_provider_request, whose result is passed back unchanged. call_model_provider picks the
 * route by name; the OpenAI and Gemini variants differ only in a JSON-answer flag and meet in one
 * send function for each provider. Below that dispatcher the arguments travel as views, so whoever
 * awaits must keep the strings and the client alive until the call ends. The blocking entry runs
 * the same dispatcher on an event loop of its own.
 */
#include "model_client/provider_calls.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <utility>

#include "core/json/writer.hpp"
#include "core/panic/thread_name.hpp"
#include "model_client/provider_profiles.hpp"
#include "model_client/request_bodies.hpp"

namespace qz::model_client {

// The strings are taken by value so that the coroutine frame owns them. The provider calls below
// receive references and views into this frame, which stays alive across their waits, as does the
// client declared here.
boost::asio::awaitable<ProviderResult> call_model_provider(std::string provider, std::string api_key, std::string model,
                                                           std::string system_prompt, std::string user_prompt,
                                                           std::string reasoning_effort) {
  const ModelHttpClient client;
  if (provider == "gemini") {
    co_return co_await call_gemini(client, api_key, model, system_prompt, user_prompt, reasoning_effort);
  }
  if (provider == "openai") {
    co_return co_await call_openai(client, api_key, model, system_prompt, user_prompt, reasoning_effort);
  }
  if (provider == "anthropic") {
    co_return co_await call_anthropic(client, api_key, model, system_prompt, user_prompt, reasoning_effort);
  }
  if (provider == "openrouter") {
    co_return co_await call_openrouter(client, api_key, model, system_prompt, user_prompt);
  }
  co_return fail(fmt::format("Unknown provider: {}", provider));
}

// An awaitable starts only when it is awaited, so the views must still be valid then, not merely
// when this function is called. The body is serialised into a string of its own before the first
// wait and moved into the request.
boost::asio::awaitable<ProviderResult> call_anthropic(const ModelHttpClient& client, std::string_view api_key,
                                                      std::string_view model, std::string_view system_prompt,
                                                      std::string_view user_prompt, std::string_view reasoning_effort) {
  auto body = json::to_string(build_anthropic_body(model, system_prompt, user_prompt, reasoning_effort));
  co_return co_await send_provider_request(client, anthropic_profile(api_key), api_key, std::move(body));
}

// Shared by the JSON and plain-text variants; json_answer affects only the body, while the profile
// and key are the same for both.
boost::asio::awaitable<ProviderResult> send_openai_request(const ModelHttpClient& client, std::string_view api_key,
                                                           std::string_view model, std::string_view system_prompt,
                                                           std::string_view user_prompt,
                                                           std::string_view reasoning_effort, bool json_answer) {
  auto body = json::to_string(build_openai_body(model, system_prompt, user_prompt, reasoning_effort, json_answer));
  co_return co_await send_provider_request(client, openai_profile(api_key), api_key, std::move(body));
}

// Not a coroutine itself: it returns the inner awaitable directly, so there is no frame here to
// hold the arguments. Adding a local and passing a view of it on would leave that view dangling
// once this function returns.
boost::asio::awaitable<ProviderResult> call_openai(const ModelHttpClient& client, std::string_view api_key,
                                                   std::string_view model, std::string_view system_prompt,
                                                   std::string_view user_prompt, std::string_view reasoning_effort) {
  return send_openai_request(client, api_key, model, system_prompt, user_prompt, reasoning_effort, true);
}

boost::asio::awaitable<ProviderResult> call_openai_text(const ModelHttpClient& client, std::string_view api_key,
                                                        std::string_view model, std::string_view system_prompt,
                                                        std::string_view user_prompt,
                                                        std::string_view reasoning_effort) {
  // Passing false is the sole difference from call_openai.
  return send_openai_request(client, api_key, model, system_prompt, user_prompt, reasoning_effort, false);
}

boost::asio::awaitable<ProviderResult> send_gemini_request(const ModelHttpClient& client, std::string_view api_key,
                                                           std::string_view model, std::string_view system_prompt,
                                                           std::string_view user_prompt,
                                                           std::string_view reasoning_effort, bool json_answer) {
  auto body = json::to_string(build_gemini_body(system_prompt, user_prompt, reasoning_effort, json_answer));
  // The model goes into the profile here, not into the body as with the other providers, so
  // changing the model means building a new profile.
  co_return co_await send_provider_request(client, gemini_profile(api_key, model), api_key, std::move(body));
}

boost::asio::awaitable<ProviderResult> call_gemini(const ModelHttpClient& client, std::string_view api_key,
                                                   std::string_view model, std::string_view system_prompt,
                                                   std::string_view user_prompt, std::string_view reasoning_effort) {
  return send_gemini_request(client, api_key, model, system_prompt, user_prompt, reasoning_effort, true);
}

boost::asio::awaitable<ProviderResult> call_gemini_text(const ModelHttpClient& client, std::string_view api_key,
                                                        std::string_view model, std::string_view system_prompt,
                                                        std::string_view user_prompt,
                                                        std::string_view reasoning_effort) {
  return send_gemini_request(client, api_key, model, system_prompt, user_prompt, reasoning_effort, false);
}

// Takes no reasoning effort and no JSON flag, because the body builder has no place for either.
boost::asio::awaitable<ProviderResult> call_openrouter(const ModelHttpClient& client, std::string_view api_key,
                                                       std::string_view model, std::string_view system_prompt,
                                                       std::string_view user_prompt) {
  auto body = json::to_string(build_openrouter_body(model, system_prompt, user_prompt));
  co_return co_await send_provider_request(client, openrouter_profile(api_key), api_key, std::move(body));
}

ProviderResult call_model_provider_blocking(std::string provider, std::string api_key, std::string model,
                                            std::string system_prompt, std::string user_prompt,
                                            std::string reasoning_effort) {
  // A worker is recognised by its thread name alone, compared exactly. Renaming the runtime's
  // threads without changing this text would switch the refusal off.
  if (current_thread_name() == "qz-runtime-worker") {
    return fail(std::string("the model request cannot wait on a runtime worker"));
  }
  // A context of this thread's own: the engine completes the request's waits
  // by posting to it, and the guard keeps it running between them.
  boost::asio::io_context context;
  auto guard = boost::asio::make_work_guard(context);
  // Empty until the completion handler runs. A provider failure is stored here as an ordinary
  // error result, while an exception goes to the pointer below, so after the run exactly one of
  // the two is set.
  std::optional<ProviderResult> result;
  std::exception_ptr escaped;
  boost::asio::co_spawn(
      context,
      call_model_provider(std::move(provider), std::move(api_key), std::move(model), std::move(system_prompt),
                          std::move(user_prompt), std::move(reasoning_effort)),
      [&](std::exception_ptr error, ProviderResult value) {
        // The handler runs inside context.run() on this thread, which is why capturing the locals
        // by reference works.
        escaped = error;
        // After an exception the value is just a default-constructed placeholder, so it is not
        // kept.
        if (!error) result = std::move(value);
        // Releasing the guard lets run() return once no work is left. Without this the calling
        // thread would wait forever after the answer had arrived.
        guard.reset();
      });
  context.run();
  // Must come before the dereference below, since the result is still empty when an exception
  // escaped. Rethrowing gives the synchronous caller the same exception that an awaiting caller
  // would see.
  if (escaped) std::rethrow_exception(escaped);
  return std::move(*result);
}

}  // namespace qz::model_client
