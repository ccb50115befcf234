/*
 * Builds the request profile of each model provider: endpoint id, path, headers with the key, the
 * paths to the answer text and token counts, and the failure texts. The two providers that use the
 * chat-completions format share one helper and append their own headers and texts; the streamed
 * Gemini profile starts from the plain one and replaces its path. Nothing is sent here: the sender
 * follows these paths and uses the texts when one leads nowhere. The texts held as views are
 * string literals and the key is copied into a header, so a profile may outlive the arguments it
 * was built from.
 */
#include "model_client/provider_profiles.hpp"

#include <string>

#include "model_client/provider_endpoints.hpp"

namespace qz::model_client {

namespace {

constexpr std::string_view kJsonContentType = "application/json";

std::string bearer(std::string_view api_key) { return "Bearer " + std::string(api_key); }

// Leaves the no-text text and the two warnings unset and the header list open: each caller must
// fill in those texts and append its own headers, which then follow Authorization.
ProviderProfile chat_completions_profile(std::string_view label, std::string_view endpoint_id, std::string path,
                                         std::string_view api_key) {
  ProviderProfile profile;
  profile.label = label;
  profile.endpoint_id = endpoint_id;
  profile.path = std::move(path);
  profile.headers = {{"Authorization", bearer(api_key)}};
  // Reads choices[0].message.content; kFirstElement is the step with an empty key.
  profile.answer_path = {{"choices"}, kFirstElement, {"message"}, {"content"}};
  profile.input_count_path = {{"usage"}, {"prompt_tokens"}};
  profile.output_count_path = {{"usage"}, {"completion_tokens"}};
  return profile;
}

}  // namespace

ProviderProfile anthropic_profile(std::string_view api_key) {
  ProviderProfile profile;
  profile.label = "Anthropic";
  profile.endpoint_id = "anthropic";
  profile.path = "/v1/messages";
  // The key travels bare in x-api-key, without the "Bearer " prefix that the chat-completions
  // profiles add.
  profile.headers = {{"x-api-key", std::string(api_key)},
                     {"anthropic-version", "2023-06-01"},
                     {"content-type", std::string(kJsonContentType)}};
  profile.answer_path = {{"content"}, kFirstElement, {"text"}};
  profile.input_count_path = {{"usage"}, {"input_tokens"}};
  profile.output_count_path = {{"usage"}, {"output_tokens"}};
  profile.no_text_text = "No text in Anthropic response";
  profile.missing_input_warning = "Anthropic response missing input_tokens";
  profile.missing_output_warning = "Anthropic response missing output_tokens";
  return profile;
}

ProviderProfile openai_profile(std::string_view api_key) {
  ProviderProfile profile = chat_completions_profile("OpenAI", "openai", "/v1/chat/completions", api_key);
  profile.headers.push_back({"Content-Type", std::string(kJsonContentType)});
  profile.no_text_text = "No content in OpenAI response";
  profile.missing_input_warning = "OpenAI response missing prompt_tokens";
  profile.missing_output_warning = "OpenAI response missing completion_tokens";
  return profile;
}

ProviderProfile gemini_profile(std::string_view api_key, std::string_view model) {
  ProviderProfile profile;
  profile.label = "Gemini";
  profile.endpoint_id = "google";
  profile.path = "/v1beta/models/" + encode_path_segment(model) + ":generateContent";
  profile.headers = {{"x-goog-api-key", std::string(api_key)}, {"Content-Type", std::string(kJsonContentType)}};
  profile.answer_path = {{"candidates"}, kFirstElement, {"content"}, {"parts"}, kFirstElement, {"text"}};
  profile.input_count_path = {{"usageMetadata"}, {"promptTokenCount"}};
  profile.output_count_path = {{"usageMetadata"}, {"candidatesTokenCount"}};
  profile.no_text_text = "No text in Gemini response";
  profile.missing_input_warning = "Gemini response missing promptTokenCount";
  profile.missing_output_warning = "Gemini response missing candidatesTokenCount";
  return profile;
}

ProviderProfile gemini_stream_profile(std::string_view api_key, std::string_view model) {
  // The key header, answer path and texts stay those of the plain request; only the path asks for
  // an event stream.
  ProviderProfile profile = gemini_profile(api_key, model);
  profile.path = "/v1beta/models/" + encode_path_segment(model) + ":streamGenerateContent?alt=sse";
  return profile;
}

ProviderProfile openrouter_profile(std::string_view api_key) {
  ProviderProfile profile = chat_completions_profile("OpenRouter", "openrouter", "/api/v1/chat/completions", api_key);
  profile.headers.push_back({"HTTP-Referer", std::string(kOpenRouterReferer)});
  profile.headers.push_back({"X-Title", std::string(kOpenRouterTitle)});
  profile.headers.push_back({"Content-Type", std::string(kJsonContentType)});
  profile.no_text_text = "No content in OpenRouter response";
  profile.missing_input_warning = "OpenRouter response missing prompt_tokens";
  profile.missing_output_warning = "OpenRouter response missing completion_tokens";
  // The other profiles keep the default rule, which quotes the status and the whole body.
  profile.refusal = RefusalText::kProviderErrorText;
  return profile;
}

// Works byte by byte, so a multi-byte character becomes several escapes: 'é' is C3 A9 in UTF-8 and
// gives "%C3%A9". A '%' is escaped too, so text that is already encoded is encoded again: "%2F"
// becomes "%252F". Empty text stays empty.
std::string encode_path_segment(std::string_view text) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // char may be signed; without the cast a byte from 0x80 up could shift to a negative number
    // and index outside kHex.
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      // High half first: '/' is 0x2F, so 2 and then 15 pick '2' and 'F'.
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

}  // namespace qz::model_client
