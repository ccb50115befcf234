// The two speech commands against the loopback provider fake: the upload
// form and the structuring request as sent, the answers read back, and each
// failure text with the request it did (or did not) send.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "assistant/speech_texts.hpp"
#include "assistant/speech_transcription.hpp"
#include "assistant/transcript_structuring.hpp"
#include "core/json/parse.hpp"
#include "model_client/provider_test_fixture.hpp"

namespace qz::assistant {
namespace {

using namespace std::chrono_literals;
using qz::testing::FormPart;
using qz::testing::ProviderAnswer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs each speech command to its end against a local fake and checks both sides: the result
// returned and the request the fake received. A test first sets the answer with `serve`, then
// calls a command through a helper, then reads the last request, as a whole or split into form
// parts. Each `serve` starts a new count of requests, which the failure tables rely on. The tests
// at the end need no provider: they check the text of the structuring prompt itself.
class SpeechCommandsTest : public model_client::testing::ProviderFixture {
 protected:
  Result<std::string, std::string> transcribe(AudioChunk chunk) {
    return run(transcribe_audio_chunk(std::move(chunk)));
  }
  Result<std::string, std::string> structure(TranscriptUpdate update) {
    return run(structure_transcript(std::move(update)));
  }
  std::vector<FormPart> sent_form() { return qz::testing::form_parts(fake().last_request()); }
};

// The wording is written out here and not taken from the code under test, so a change to the
// prompt sent for English fails the upload test.
constexpr const char* kEnglishPrompt =
    "Transcribe only clear English speech. Preserve proper names and technical terms exactly. If the segment "
    "contains only silence, noise, or music, produce no text. Do not add music symbols or sound descriptions.";

TEST_F(SpeechCommandsTest, AChunkIsUploadedAsAFormAndItsTextCleaned) {
  // The reply has a music sign, a run of blanks and a line feed, which must come back as `Hello
  // there`. The extra `duration` key is ignored.
  serve(ProviderAnswer::json(200, R"({"text":" ♪ Hello   there \n","duration":1})"));
  // The key, audio and model are padded with blanks that must be gone from the request, and the
  // language is sent in lower case. The mime type keeps its capitals in the part, though the file
  // name is chosen without regard to case.
  auto text = transcribe({.api_key = " sk-1 ",
                          .audio_base64 = " AAEC ",
                          .mime_type = "Audio/OGG",
                          .language = "EN",
                          .model = " whisper-1 "});
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, "Hello there");
  const auto request = fake().last_request();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/v1/audio/transcriptions");
  EXPECT_EQ(request.header("Authorization"), "Bearer sk-1");
  // `AAEC` decodes to the bytes 0, 1 and 2. The length is passed to the string because the first
  // byte is zero, and without it the text would end there and be empty. `ElementsAre` also fixes
  // the order and the number of the parts.
  EXPECT_THAT(sent_form(), ElementsAre(FormPart{"file", "chunk.ogg", "Audio/OGG", std::string("\x00\x01\x02", 3)},
                                       FormPart{"model", std::nullopt, std::nullopt, "whisper-1"},
                                       FormPart{"language", std::nullopt, std::nullopt, "en"},
                                       FormPart{"prompt", std::nullopt, std::nullopt, kEnglishPrompt}));

  // Defaults: a blank type is WebM, no model given, no language field or
  // prompt for "auto"; a codec parameter is kept in the part's type.
  ASSERT_TRUE(transcribe({.api_key = "k", .audio_base64 = "AA==", .mime_type = "  "}).has_value());
  // `AA==` is a single zero byte. Exactly two parts are expected, so an empty language or prompt
  // field would fail here.
  EXPECT_THAT(sent_form(), ElementsAre(FormPart{"file", "chunk.webm", "audio/webm", std::string(1, '\0')},
                                       FormPart{"model", std::nullopt, std::nullopt, "gpt-4o-mini-transcribe"}));
  ASSERT_TRUE(
      transcribe({.api_key = "k", .audio_base64 = "AA==", .mime_type = "audio/webm;codecs=opus", .language = "pt"})
          .has_value());
  // Portuguese is sent as the language but has no prompt of its own, so the form ends after three
  // parts.
  EXPECT_THAT(sent_form(), ElementsAre(FormPart{"file", "chunk.webm", "audio/webm;codecs=opus", std::string(1, '\0')},
                                       FormPart{"model", std::nullopt, std::nullopt, "gpt-4o-mini-transcribe"},
                                       FormPart{"language", std::nullopt, std::nullopt, "pt"}));
}

TEST_F(SpeechCommandsTest, TranscriptionFailuresInTheirOrder) {
  const struct {
    const char* name;
    // The first row is wrong in two ways, a blank key and blank audio, and shows that the key is
    // checked first.
    AudioChunk chunk;
    // Rows that fail before sending leave the answer at its default, since it is not used.
    ProviderAnswer answer;
    // In `AB==` two characters carry 12 bits for one byte, so the last four are spare. `B` stands
    // for 1 and sets one of them, which the strict decoder refuses, naming offset 1, the place of
    // `B`. `AAE` fails earlier because its length is not a multiple of 4.
    std::string error;
    // Faults in the input are found before any network call, so only the rows where the provider
    // answers expect one request.
    bool sends;
  } cases[] = {
      {"no key", {.api_key = "  ", .audio_base64 = " ", .mime_type = ""}, {}, std::string(kOpenAiKeyMissing), false},
      {"no audio", {.api_key = "k", .audio_base64 = " \n", .mime_type = ""}, {}, "Audio chunk is empty", false},
      {"unpadded",
       {.api_key = "k", .audio_base64 = "AAE", .mime_type = ""},
       {},
       "Invalid base64 audio payload: the length 3 is not a multiple of 4",
       false},
      {"dirty bits",
       {.api_key = "k", .audio_base64 = "AB==", .mime_type = ""},
       {},
       "Invalid base64 audio payload: nonzero unused bits in the last character at offset 1",
       false},
      {"bad type",
       {.api_key = "k", .audio_base64 = "AA==", .mime_type = "audio"},
       {},
       "Invalid audio mime type: the media type has no '/' after its type",
       false},
      {"refused",
       {.api_key = "k", .audio_base64 = "AA==", .mime_type = "audio/webm"},
       ProviderAnswer::json(401, R"({"error":{"message":"Incorrect API key"}})", "Unauthorized"),
       "OpenAI API error (401 Unauthorized): Incorrect API key",
       true},
      {"text not a string",
       {.api_key = "k", .audio_base64 = "AA==", .mime_type = "audio/webm"},
       ProviderAnswer::json(200, R"({"text":5})"),
       "Transcription response missing `text` field",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The new answer must be in place before the call, and the count checked below begins again
    // with it.
    serve(c.answer);
    auto text = transcribe(c.chunk);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), c.error);
    EXPECT_EQ(fake().requests().size(), c.sends ? 1U : 0U);
  }
  // The JSON parser's own detail follows the prefix, so the rest of the text is left open. The
  // blank mime type is no fault here, as it falls back to WebM.
  serve(ProviderAnswer::json(200, "not json"));
  EXPECT_THAT(transcribe({.api_key = "k", .audio_base64 = "AA==", .mime_type = ""}).error(),
              StartsWith("Unexpected transcription response: "));
}

// A provider that never answers no longer holds the command for ever.
TEST_F(SpeechCommandsTest, BothRequestsEndAtTheClientsTimeLimit) {
  serve(ProviderAnswer::stalled());
  // The connection to the fake succeeds at once, so the total limit of 300 ms is the one that ends
  // the wait. The longer connect limit keeps the two from being confused.
  const model_client::ModelHttpClient impatient{.connect_limit = 2'000ms, .total_limit = 300ms};
  // The command is run directly because the fixture's helpers take no client.
  auto text = run(transcribe_audio_chunk({.api_key = "k", .audio_base64 = "AA==", .mime_type = ""}, impatient));
  EXPECT_THAT(text.error(), StartsWith("Transcription request failed: "));
  auto draft = run(structure_transcript({.api_key = "k", .new_transcript = "hi"}, impatient));
  EXPECT_THAT(draft.error(), StartsWith("Structuring request failed: "));
}

TEST_F(SpeechCommandsTest, StructuringSendsOneChatRequestAndReturnsTheTrimmedReply) {
  // The line breaks around the reply are trimmed, while the blank line between its headings has to
  // stay.
  serve(ProviderAnswer::json(200, R"({"choices":[{"message":{"content":"\n\n# Title\n\n## Objective\nDo it.\n"}}]})"));
  // Each text is padded or in capitals, and the model is blank, which selects the default
  // `gpt-4o-mini`.
  auto draft = structure({.api_key = " k ",
                          .new_transcript = " and make it blue ",
                          .current_draft = "  # Old\n",
                          .model = "  ",
                          .is_final = true,
                          .language = "RO"});
  ASSERT_TRUE(draft.has_value()) << draft.error();
  EXPECT_EQ(*draft, "# Title\n\n## Objective\nDo it.");
  const auto request = fake().last_request();
  EXPECT_EQ(request.path, "/v1/chat/completions");
  EXPECT_EQ(request.header("Authorization"), "Bearer k");
  auto body = json::parse(request.body);
  ASSERT_TRUE(body.has_value());
  // The builder is given the values already trimmed and lowered, so equality proves that the
  // command cleans its input first. This compares parsed values; the next check looks at the raw
  // text to fix the order of the leading keys.
  EXPECT_EQ(*body, build_structuring_request("# Old", "and make it blue", true, "gpt-4o-mini", "ro"));
  EXPECT_THAT(request.body, StartsWith(R"({"model":"gpt-4o-mini","temperature":0.2,"messages":[{"role":"system",)"));
  // In the raw body a line feed is written as a backslash and an n, hence the doubled backslashes.
  // The closing sentence is there because `is_final` is set, and the brackets after it show that
  // the messages are the last key.
  EXPECT_THAT(request.body, HasSubstr("CURRENT_DRAFT:\\n# Old\\n\\nNEW_TRANSCRIPT:\\nand make it blue\\n\\n"
                                      "The user has finished speaking. Produce the final version.\"}]}"));
}

TEST_F(SpeechCommandsTest, StructuringFailuresInTheirOrder) {
  const struct {
    const char* name;
    // The first row lacks both key and transcript, and the key is named. In the second there is no
    // draft either, so no text is left to work on.
    TranscriptUpdate update;
    ProviderAnswer answer;
    // A null content and an empty `choices` list give the same error. `oops` is not JSON, so the
    // body itself is shown after the status.
    std::string error;
  } cases[] = {
      {"no key", {.api_key = "", .new_transcript = ""}, {}, std::string(kOpenAiKeyMissing)},
      {"nothing to fold",
       {.api_key = "k", .new_transcript = "  ", .current_draft = std::nullopt},
       {},
       "Transcript is empty"},
      {"content null",
       {.api_key = "k", .new_transcript = "x"},
       ProviderAnswer::json(200, R"({"choices":[{"message":{"content":null}}]})"),
       "Chat response missing message content"},
      {"no choices",
       {.api_key = "k", .new_transcript = "x"},
       ProviderAnswer::json(200, R"({"choices":[]})"),
       "Chat response missing message content"},
      {"refused",
       {.api_key = "k", .new_transcript = "x"},
       ProviderAnswer::json(500, "oops", "Internal Server Error"),
       "OpenAI API error (500 Internal Server Error): oops"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.answer);
    auto draft = structure(c.update);
    ASSERT_FALSE(draft.has_value());
    EXPECT_EQ(draft.error(), c.error);
  }
  // The status is a success but the JSON is cut short, which gets a different message from a
  // well-formed reply without content.
  serve(ProviderAnswer::json(200, "{"));
  EXPECT_THAT(structure({.api_key = "k", .new_transcript = "x"}).error(), StartsWith("Unexpected chat response: "));
}

TEST(StructuringPrompt, UserMessageAndLanguageSection) {
  // An empty draft keeps its heading with an empty line below it, so the message has the same
  // layout on a first call. Without the final flag nothing follows the transcript.
  EXPECT_EQ(structuring_user_message("", "hello", false), "CURRENT_DRAFT:\n\n\nNEW_TRANSCRIPT:\nhello");
  // Returns what follows the base prompt and the heading. The start is checked first because the
  // cut is made by length alone: with another beginning the remainder would be meaningless.
  const auto section = [](std::optional<std::string> language) {
    const std::string prompt = structuring_system_prompt(language);
    const std::string heading = "\n\n## OUTPUT LANGUAGE FOR THIS SESSION\n\n";
    EXPECT_TRUE(prompt.starts_with(std::string(kStructuringBasePrompt) + heading));
    return prompt.substr(kStructuringBasePrompt.size() + heading.size());
  };
  EXPECT_THAT(section("en"), StartsWith("Write the entire prompt in English,"));
  // `fr` has no translated headings of its own, so the general text is used with the code filled
  // in and the model is asked to translate them.
  EXPECT_EQ(section("fr"),
            "Write the entire prompt in the language identified by ISO-639-1 code `fr`. This includes the title, "
            "headings, prose, lists, acceptance criteria, and open questions. Translate the semantic section headings "
            "shown above naturally and use one language consistently.");
  // No hint, a three-letter code and a code with a digit are handled alike: the language is left
  // to be inferred, and the odd value raises no error.
  for (const auto& inferred :
       {std::optional<std::string>(), std::optional<std::string>("eng"), std::optional<std::string>("f1")}) {
    EXPECT_THAT(section(inferred), StartsWith("Infer the user's primary language from NEW_TRANSCRIPT"));
  }
  // German has its own heading list, and the match at the end makes sure that no further text
  // follows it.
  EXPECT_THAT(section("de"), ::testing::EndsWith(":\n# [Kurzer Aufgabentitel, höchstens 10 Wörter]\n## Ziel\n"
                                                 "## Kontext und Begründung\n## Aufgaben\n## Technische Details\n"
                                                 "## Einschränkungen und Nicht-Ziele\n## Akzeptanzkriterien\n"
                                                 "## Offene Fragen"));
  EXPECT_THAT(section("ro"), ::testing::EndsWith("## Criterii de acceptare\n## Întrebări deschise"));
}

// The compiled-in prompt is the checked-in text byte for byte (its last
// line break aside), and holds its fixed parts in their order.
TEST(StructuringPrompt, BasePromptIsTheCheckedInText) {
  const char* source = std::getenv("QZ_SOURCE_DIR");
  // The test stops here when the variable is not set, since building a string from a null pointer
  // is undefined.
  ASSERT_NE(source, nullptr);
  // Binary mode keeps the line ends as they are on disk; text mode on Windows would change them
  // before the comparison.
  std::ifstream file(std::string(source) + "/src/assistant/structuring_base_prompt.md", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  std::string expected = text.str();
  // This must hold before the last character is removed, or a real character would be lost. It
  // also stops the test when the file could not be opened, because the text is then empty.
  ASSERT_TRUE(expected.ends_with("\n"));
  expected.pop_back();
  EXPECT_EQ(std::string(kStructuringBasePrompt), expected);

  std::size_t at = 0;
  for (const char* landmark :
       {"You are the Prompt Compiler inside Quillarbor, a macOS & Windows GUI for AI coding agents.",
        "CURRENT_DRAFT — the structured prompt you produced on the previous call (empty string on the first call)",
        "NEW_TRANSCRIPT — the newly transcribed speech since the last call",
        "## CORE RULES",
        "1. MERGE, NEVER RESTART.",
        "2. LATEST SPOKEN INTENT WINS.",
        "3. NEVER INVENT.",
        "4. TECHNICAL IDENTIFIERS ARE SACRED.",
        "5. SPEECH IS NOT TEXT.",
        "6. OUTPUT LANGUAGE.",
        "7. STABILITY.",
        "8. NO META.",
        "9. POINTING MARKERS (Talk & point).",
        "## OUTPUT FORMAT",
        "# [Concise task title, max 10 words]",
        "## Objective",
        "## Context & Reasoning",
        "## Tasks",
        "## Technical Details",
        "## Constraints & Non-Goals",
        "## Acceptance Criteria",
        "## Open Questions",
        "## QUALITY BAR",
        "Precision over completeness: a short, correct prompt beats a long, padded one."}) {
    // The search begins at the previous match, so a part that is present but stands too early is
    // reported as missing.
    const std::size_t found = kStructuringBasePrompt.find(landmark, at);
    ASSERT_NE(found, std::string_view::npos) << landmark;
    at = found;
  }
}

}  // namespace
}  // namespace qz::assistant
