// The pure steps of the two speech commands: the model and language
// choices, the audio part's name, OpenAI's refusal text and the transcript
// clean-up.

#include "assistant/speech_texts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qz::assistant {
namespace {

// Calls the text helpers directly, without a provider or a runtime, and compares each result with
// a table or a fixed text. Every helper takes its input as arguments and returns a value, so the
// cases are independent and can be added in any order. Between them they cover what happens before
// a request, the choice of model, language and file name, and what happens after it, the error
// text and the clean-up of the transcript.
TEST(SpeechTexts, ModelAndLanguageChoices) {
  EXPECT_EQ(resolve_model_name(std::nullopt, "d"), "d");
  EXPECT_EQ(resolve_model_name("  ", "d"), "d");
  EXPECT_EQ(resolve_model_name(" whisper-1\n", "d"), "whisper-1");
  // `Auto` in any such blank or unset form means no hint. `ÎN` shows that lower-casing goes beyond
  // ASCII, and `English` is kept as a word and not turned into a code.
  const struct {
    std::optional<std::string> given;
    std::optional<std::string> normalized;
  } cases[] = {
      {std::nullopt, std::nullopt}, {"", std::nullopt}, {"   ", std::nullopt}, {"Auto", std::nullopt}, {"EN", "en"},
      {" English ", "english"},     {"ÎN", "în"},       {"pt", "pt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.value_or("(none)"));
    EXPECT_EQ(normalize_language_hint(c.given), c.normalized);
  }
  EXPECT_TRUE(transcription_prompt("ro").has_value());
  EXPECT_EQ(transcription_prompt("pt"), std::nullopt);
  EXPECT_EQ(transcription_prompt(std::nullopt), std::nullopt);
}

TEST(SpeechTexts, AudioFileNameByType) {
  // The codec parameter and the capitals do not affect the choice. A type without a name of its
  // own, such as `audio/flac`, falls back to WebM.
  const struct {
    const char* mime;
    const char* name;
  } cases[] = {
      {"audio/webm;codecs=opus", "chunk.webm"},
      {"Audio/OGG", "chunk.ogg"},
      {"audio/x-m4a", "chunk.mp4"},
      {"audio/aac", "chunk.mp4"},
      {"audio/mpeg", "chunk.mp3"},
      {"audio/wav", "chunk.wav"},
      {"video/mp4", "chunk.mp4"},
      {"audio/flac", "chunk.webm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mime);
    EXPECT_EQ(audio_file_name_for_mime(c.mime), c.name);
  }
}

TEST(SpeechTexts, OpenAiRefusalTakesTheMessageOrTheBodysFirstCharacters) {
  EXPECT_EQ(openai_error_text(401, R"({"error":{"message":"Incorrect API key"}})"),
            "OpenAI API error (401 Unauthorized): Incorrect API key");
  std::string page = "<html>";
  while (page.size() < 5000) page += "ș";
  // The limit counts characters, not bytes: 6 one-byte characters and 294 two-byte ones make 300
  // characters in 594 bytes, so no letter is cut in half.
  EXPECT_EQ(openai_error_text(502, page), "OpenAI API error (502 Bad Gateway): " + page.substr(0, 6 + 294 * 2));
  // A message that is not a string is passed over and the body is shown instead.
  EXPECT_EQ(openai_error_text(529, R"({"error":{"message":7}})"),
            R"(OpenAI API error (529 <unknown status code>): {"error":{"message":7}})");
}

TEST(SpeechTexts, CleanUpCutsNoiseAtTheEndsOnly) {
  const struct {
    const char* text;
    // Chinese text at the ends is cut for `en` and `ro`, but kept for `pt` and when no language is
    // given. Music signs at the ends go in each case, and text between two kept words stays. The
    // last row shows that no-break and ideographic spaces also shrink to one plain space.
    std::optional<std::string> language;
    const char* cleaned;
  } cases[] = {
      {"♪ ♫", std::nullopt, ""},
      {" \n two   words\t\n", "en", "two words"},
      {"𝄞 hello ♪", std::nullopt, "hello"},
      {"中文 Hello there", "en", "Hello there"},
      {"♪中文、 Hello ♪ 中文♪", "ro", "Hello"},
      {"Hello 中文 world", "en", "Hello 中文 world"},
      {"中文 Olá", "pt", "中文 Olá"},
      {"中文 Hello", std::nullopt, "中文 Hello"},
      {"a\u00A0\u3000b", std::nullopt, "a b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(clean_transcript_text(c.text, c.language), c.cleaned);
  }
}

}  // namespace
}  // namespace qz::assistant
