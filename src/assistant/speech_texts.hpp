#pragma once
// The texts shared by the two speech commands (transcription and
// structuring): the model and language choices, OpenAI's refusal text, the
// audio part's file name, the language prompts and the transcript clean-up.
// Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qz::assistant {

inline constexpr std::string_view kOpenAiKeyMissing = "OpenAI API key is not configured (Settings → AI Providers)";

// The trimmed text when it is not empty, else the default.
[[nodiscard]] std::string resolve_model_name(const std::optional<std::string>& model, std::string_view fallback);

// Trimmed and lower-cased (full Unicode); empty or "auto" is none.
[[nodiscard]] std::optional<std::string> normalize_language_hint(const std::optional<std::string>& language);

// "OpenAI API error ({status display}): {detail}", the detail being the
// body's error.message string, else its first 300 characters.
[[nodiscard]] std::string openai_error_text(std::uint16_t status, std::string_view body);

// chunk.ogg, chunk.mp4, chunk.mp3, chunk.wav or chunk.webm, by what the
// ASCII-lowered type holds.
[[nodiscard]] std::string_view audio_file_name_for_mime(std::string_view mime_type);

// The transcription prompt of "ro", "en" and "de"; none for other languages.
[[nodiscard]] std::optional<std::string_view> transcription_prompt(const std::optional<std::string>& language);

// Music symbols (and, for ro, en and de, CJK characters) and white space
// cut from both ends; inner white space runs become one blank.
[[nodiscard]] std::string clean_transcript_text(std::string_view text, const std::optional<std::string>& language);

}  // namespace qz::assistant
