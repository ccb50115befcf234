/*
 * Maps the chosen provider's name to one of four provider calls and hands that call's result back
 * as it comes.
 */
#include "changelog/text_model_call.hpp"

namespace qz::changelog {

boost::asio::awaitable<model_client::ProviderResult> call_changelog_text_model(ChangelogProviderChoice choice,
                                                                               std::string system_prompt,
                                                                               std::string user_text) {
  const model_client::ModelHttpClient client;
  // These names refer into `choice`, a by-value parameter kept in the coroutine frame, so they
  // stay valid while a call is awaited.
  const auto& [provider, model, key] = choice;
  if (provider == "gemini") {
    co_return co_await model_client::call_gemini_text(client, key, model, system_prompt, user_text, "off");
  }
  if (provider == "openai") {
    co_return co_await model_client::call_openai_text(client, key, model, system_prompt, user_text, "off");
  }
  if (provider == "anthropic") {
    co_return co_await model_client::call_anthropic(client, key, model, system_prompt, user_text, "off");
  }
  // Unlike the other three, this call is given no "off" argument.
  if (provider == "openrouter") {
    co_return co_await model_client::call_openrouter(client, key, model, system_prompt, user_text);
  }
  co_return fail("Unknown provider: " + provider);
}

}  // namespace qz::changelog
