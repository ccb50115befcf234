#pragma once
// The profiles of the four providers' completion requests (see
// provider_request.hpp): endpoint, path, headers in the order sent, answer
// and usage paths, texts. Pure.

#include <string_view>

#include "model_client/provider_request.hpp"

namespace qz::model_client {

[[nodiscard]] ProviderProfile anthropic_profile(std::string_view api_key);
[[nodiscard]] ProviderProfile openai_profile(std::string_view api_key);
// The model becomes one path segment: every byte outside A-Z a-z 0-9 - . _ ~
// is percent-encoded, so it cannot leave ".../models/{model}:generateContent".
[[nodiscard]] ProviderProfile gemini_profile(std::string_view api_key, std::string_view model);
// Gemini's streamed form: ".../models/{model}:streamGenerateContent?alt=sse".
[[nodiscard]] ProviderProfile gemini_stream_profile(std::string_view api_key, std::string_view model);
[[nodiscard]] ProviderProfile openrouter_profile(std::string_view api_key);

[[nodiscard]] std::string encode_path_segment(std::string_view text);

}  // namespace qz::model_client
