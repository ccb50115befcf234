/*
 * Builds a chat completion request from the current draft and the new speech, sends it to OpenAI
 * and returns the text of the first choice. The system message holds the standing instructions and
 * the session's language rule; the user message holds the two labelled texts. The builders and the
 * answer parser do no input or output, so they can be called without a network.
 * structure_transcript joins them: prepare, exchange, check the status, parse.
 */
#include "assistant/transcript_structuring.hpp"

#include <array>
#include <utility>
#include <vector>

#include "assistant/speech_texts.hpp"
#include "core/json/builtin_codecs.hpp"
#include "core/json/codec.hpp"
#include "core/json/parse.hpp"
#include "core/white_space.hpp"

namespace qz::assistant {
namespace {

// Appended to the user message alone, so the system message is the same for interim and final
// calls.
constexpr std::string_view kFinalCallSentence = "The user has finished speaking. Produce the final version.";

// The model is told to copy these headings exactly, so a change here shows up in the produced
// documents. The order matches the German list, title first and open questions last, and the
// length of 8 is fixed by the parameter type of natural_language_instruction.
constexpr std::array<std::string_view, 8> kRomanianHeadings = {
    "# [Titlu concis al sarcinii, maximum 10 cuvinte]",
    "## Obiectiv",
    "## Context și motivare",
    "## Sarcini",
    "## Detalii tehnice",
    "## Constrângeri și aspecte excluse",
    "## Criterii de acceptare",
    "## Întrebări deschise",
};
constexpr std::array<std::string_view, 8> kGermanHeadings = {
    "# [Kurzer Aufgabentitel, höchstens 10 Wörter]",
    "## Ziel",
    "## Kontext und Begründung",
    "## Aufgaben",
    "## Technische Details",
    "## Einschränkungen und Nicht-Ziele",
    "## Akzeptanzkriterien",
    "## Offene Fragen",
};

// Each heading is put on its own line after the closing colon. The line break goes before the
// heading, so the text ends without one.
std::string natural_language_instruction(std::string_view language_name,
                                         const std::array<std::string_view, 8>& headings) {
  std::string text = "Write the entire prompt in natural ";
  text += language_name;
  text +=
      ", including the title, headings, prose, lists, acceptance criteria, and open questions. Use these exact "
      "headings whenever the corresponding section is present:";
  for (const std::string_view heading : headings) {
    text += '\n';
    text += heading;
  }
  return text;
}

// Checks the shape only, not whether the code is assigned: "fr" passes, while "FR", "en-us" and a
// two-byte "é" do not. It limits what language_instruction quotes into the prompt to two plain
// letters.
bool is_two_ascii_letters(std::string_view text) {
  return text.size() == 2 && text[0] >= 'a' && text[0] <= 'z' && text[1] >= 'a' && text[1] <= 'z';
}

// Expects a normalised hint, since "EN" would match no branch and end in the inference text. An
// empty optional compares unequal to every literal, so the first three tests need no presence
// check. They must stay ahead of the two-letter test, which would also accept "en", "ro" and "de"
// and so hide their fixed headings.
std::string language_instruction(const std::optional<std::string>& language) {
  if (language == "en") {
    return "Write the entire prompt in English, including the title, headings, prose, lists, acceptance criteria, "
           "and open questions. Use the exact English section headings shown in OUTPUT FORMAT.";
  }
  if (language == "ro") return natural_language_instruction("Romanian", kRomanianHeadings);
  if (language == "de") return natural_language_instruction("German", kGermanHeadings);
  if (language && is_two_ascii_letters(*language)) {
    return "Write the entire prompt in the language identified by ISO-639-1 code `" + *language +
           "`. This includes the title, headings, prose, lists, acceptance criteria, and open questions. Translate "
           "the semantic section headings shown above naturally and use one language consistently.";
  }
  // Reached without a hint and for hints of another shape, such as "en-us". The names
  // NEW_TRANSCRIPT and CURRENT_DRAFT must match the labels written by structuring_user_message.
  return "Infer the user's primary language from NEW_TRANSCRIPT and write the entire prompt in that language, "
         "including the title, headings, prose, lists, acceptance criteria, and open questions. If NEW_TRANSCRIPT is "
         "ambiguous, retain CURRENT_DRAFT's language; if both are ambiguous, use English. Use one language "
         "consistently and translate the semantic section headings shown above naturally.";
}

}  // namespace

// The language section has to come after the base prompt, because its texts refer to headings
// "shown above".
std::string structuring_system_prompt(const std::optional<std::string>& language) {
  std::string prompt(kStructuringBasePrompt);
  prompt += "\n\n## OUTPUT LANGUAGE FOR THIS SESSION\n\n";
  prompt += language_instruction(language);
  return prompt;
}

// Both labels are written even when a text is empty, so the layout stays fixed: no draft and the
// speech "hi" give "CURRENT_DRAFT:\n\n\nNEW_TRANSCRIPT:\nhi".
std::string structuring_user_message(std::string_view draft, std::string_view transcript, bool is_final) {
  std::string message = "CURRENT_DRAFT:\n";
  message += draft;
  message += "\n\nNEW_TRANSCRIPT:\n";
  message += transcript;
  if (is_final) {
    message += "\n\n";
    message += kFinalCallSentence;
  }
  return message;
}

// Takes the model and language as already resolved and puts them in unchanged; the defaults and
// the normalising belong to prepare_structuring.
json::Value build_structuring_request(std::string_view draft, std::string_view transcript, bool is_final,
                                      std::string_view model, const std::optional<std::string>& language) {
  return json::Object{
      {"model", model},
      {"temperature", 0.2},
      {"messages", json::Array{json::Object{{"role", "system"}, {"content", structuring_system_prompt(language)}},
                               json::Object{{"role", "user"},
                                            {"content", structuring_user_message(draft, transcript, is_final)}}}}};
}

// Walks choices, first element, message, content, and gives one error for any missing or wrongly
// typed link, a null content included. Further choices are ignored. Blank content is a success
// with an empty string, and " # A\n" comes back as "# A".
Result<std::string, std::string> parse_chat_content(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return fail("Unexpected chat response: " + parsed.error().display());
  const json::Value* choices = parsed->find("choices");
  const json::Array* list = choices != nullptr ? choices->as_array() : nullptr;
  if (list != nullptr && !list->empty()) {
    const json::Value* message = list->front().find("message");
    const json::Value* content = message != nullptr ? message->find("content") : nullptr;
    // Copied into a new string because the trimmed view points into the parsed document, which
    // ends with this call.
    if (content != nullptr && content->is_string()) return std::string(trim_white_space(*content->as_string()));
  }
  return fail(std::string("Chat response missing message content"));
}

namespace {

struct PreparedStructuring {
  std::string api_key;
  std::string body;
};

// The checks in their order and the request body, outside the coroutine.
Result<PreparedStructuring, std::string> prepare_structuring(const TranscriptUpdate& update) {
  // Trimming keeps a line break pasted along with the key out of the Authorization header.
  std::string api_key(trim_white_space(update.api_key));
  if (api_key.empty()) return fail(std::string(kOpenAiKeyMissing));
  const std::string_view draft = update.current_draft ? trim_white_space(*update.current_draft) : std::string_view();
  const std::string_view transcript = trim_white_space(update.new_transcript);
  // One blank text is allowed: a final call may bring a draft and no new speech, and a first call
  // has speech and no draft.
  if (draft.empty() && transcript.empty()) return fail(std::string("Transcript is empty"));
  const std::string model = resolve_model_name(update.model, kDefaultStructuringModel);
  const json::Value body = build_structuring_request(draft, transcript, update.is_final.value_or(false), model,
                                                     normalize_language_hint(update.language));
  // The body is encoded while the update is still alive, and the result owns both of its strings,
  // so it holds no view of the draft or transcript.
  return PreparedStructuring{.api_key = std::move(api_key), .body = json::encode_text(body)};
}

}  // namespace

boost::asio::awaitable<Result<std::string, std::string>> structure_transcript(TranscriptUpdate update,
                                                                              model_client::ModelHttpClient client) {
  auto prepared = prepare_structuring(update);
  if (!prepared) co_return fail(std::move(prepared.error()));
  std::vector<http::HeaderField> headers;
  headers.push_back({"Authorization", "Bearer " + prepared->api_key});
  headers.push_back({"Content-Type", "application/json"});
  auto answer = co_await model_client::exchange_with_provider(client, "openai", "POST", "/v1/chat/completions",
                                                              std::move(headers), std::move(prepared->body));
  if (!answer) {
    if (answer.error().stage == model_client::ProviderExchangeFailure::Stage::kBody) {
      co_return fail("Failed to read structuring response: " + answer.error().text);
    }
    co_return fail("Structuring request failed: " + answer.error().text);
  }
  // The status is tested before parsing so that a refusal reports OpenAI's own message rather than
  // missing content.
  if (answer->status < 200 || answer->status > 299) co_return fail(openai_error_text(answer->status, answer->body));
  co_return parse_chat_content(answer->body);
}

}  // namespace qz::assistant
