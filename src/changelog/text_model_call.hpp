#pragma once
// A plain-text request of the changelog's side tasks (digest, goal, recap)
// to the chosen provider, on a fresh client, reasoning off: "gemini",
// "openai", "anthropic", "openrouter" by exact name, any other name fails
// with "Unknown provider: {}" and sends nothing.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "changelog/provider_choice.hpp"
#include "model_client/provider_calls.hpp"

namespace qz::changelog {

boost::asio::awaitable<model_client::ProviderResult> call_changelog_text_model(ChangelogProviderChoice choice,
                                                                               std::string system_prompt,
                                                                               std::string user_text);

}  // namespace qz::changelog
