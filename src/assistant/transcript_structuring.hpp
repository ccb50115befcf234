#pragma once
// The running transcript folded into a structured Markdown prompt for a
// coding agent: one OpenAI chat completion with the compiled-in base prompt,
// the output-language instruction of the session, the previous draft and
// the new speech. Keeps nothing, reads no settings and writes no API-call
// row. The request takes the model client's connect and total limits.
//
// Failures, in the order checked: the missing-key text, "Transcript is
// empty" (draft and transcript both blank), "Structuring request failed:
// {}", "Failed to read structuring response: {}", OpenAI's refusal text,
// "Unexpected chat response: {}", "Chat response missing message content".

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "model_client/provider_request.hpp"

namespace qz::assistant {

inline constexpr std::string_view kDefaultStructuringModel = "gpt-4o-mini";

// The base prompt, compiled in from structuring_base_prompt.md.
extern const std::string_view kStructuringBasePrompt;

struct TranscriptUpdate {
  std::string api_key;
  std::string new_transcript;
  std::optional<std::string> current_draft = std::nullopt;
  std::optional<std::string> model = std::nullopt;
  std::optional<bool> is_final = std::nullopt;
  std::optional<std::string> language = std::nullopt;
};

// The base prompt, then the output-language section for the normalised
// language.
[[nodiscard]] std::string structuring_system_prompt(const std::optional<std::string>& language);
// "CURRENT_DRAFT:\n{draft}\n\nNEW_TRANSCRIPT:\n{transcript}", and the
// final-call sentence after two more line breaks when final.
[[nodiscard]] std::string structuring_user_message(std::string_view draft, std::string_view transcript, bool is_final);
// {model, temperature 0.2, messages: [system, user]}.
[[nodiscard]] json::Value build_structuring_request(std::string_view draft, std::string_view transcript, bool is_final,
                                                    std::string_view model, const std::optional<std::string>& language);
// The trimmed choices[0].message.content of a 2xx answer.
[[nodiscard]] Result<std::string, std::string> parse_chat_content(std::string_view body);

boost::asio::awaitable<Result<std::string, std::string>> structure_transcript(
    TranscriptUpdate update, model_client::ModelHttpClient client = {});

}  // namespace qz::assistant
