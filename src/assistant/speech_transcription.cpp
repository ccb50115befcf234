/*
 * Turns one Base64 audio chunk into a multipart upload, sends it to OpenAI and reduces the answer
 * to clean text. All local checks run before any network traffic, so a bad key or bad audio costs
 * no request. The normalised language travels with the prepared upload because it is needed twice:
 * for the form fields and, after the answer, for the clean-up.
 */
#include "assistant/speech_transcription.hpp"

#include <random>
#include <utility>
#include <vector>

#include "assistant/speech_texts.hpp"
#include "core/base64.hpp"
#include "core/json/parse.hpp"
#include "core/white_space.hpp"
#include "platform/http/multipart_form.hpp"

namespace qz::assistant {
namespace {

struct PreparedUpload {
  std::string api_key;
  std::optional<std::string> language;
  http::EncodedForm form;
};

// Joins two 32-bit draws into one 64-bit seed: a high half of 1 and a low half of 2 give
// 0x100000002. The cast comes before the shift because shifting a 32-bit value by 32 is undefined.
std::uint64_t fresh_seed() {
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) | device();
}

// Everything up to the request, outside the coroutine: the checks in their
// order and the upload form.
Result<PreparedUpload, std::string> prepare_upload(AudioChunk chunk) {
  std::string api_key(trim_white_space(chunk.api_key));
  if (api_key.empty()) return fail(std::string(kOpenAiKeyMissing));
  const std::string model = resolve_model_name(chunk.model, kDefaultTranscriptionModel);
  std::optional<std::string> language = normalize_language_hint(chunk.language);

  // A view into chunk.audio_base64, so the chunk has to stay untouched until the decoding below is
  // done.
  const std::string_view audio_text = trim_white_space(chunk.audio_base64);
  if (audio_text.empty()) return fail(std::string("Audio chunk is empty"));
  auto audio = base64_decode_explained(audio_text);
  if (!audio) return fail("Invalid base64 audio payload: " + audio.error());
  if (audio->empty()) return fail(std::string("Audio chunk decoded to zero bytes"));

  // A type given with blanks around it is sent as given.
  std::string mime_type(kDefaultAudioMimeType);
  if (!is_blank(chunk.mime_type)) mime_type = std::move(chunk.mime_type);
  const std::string_view file_name = audio_file_name_for_mime(mime_type);
  http::MultipartForm form(fresh_seed());
  auto added = form.add_file("file", std::string(file_name), mime_type, std::move(*audio));
  if (!added) return fail("Invalid audio mime type: " + added.error());
  form.add_text("model", model);
  // For " RO " the form carries language "ro" and the Romanian prompt, for "fr" the language
  // alone, and for "auto" neither.
  if (language) form.add_text("language", *language);
  if (auto prompt = transcription_prompt(language)) form.add_text("prompt", std::string(*prompt));
  return PreparedUpload{.api_key = std::move(api_key), .language = std::move(language), .form = form.encode()};
}

Result<std::string, std::string> transcript_of(const model_client::ProviderExchangeAnswer& answer,
                                               const std::optional<std::string>& language) {
  if (answer.status < 200 || answer.status > 299) return fail(openai_error_text(answer.status, answer.body));
  auto parsed = json::parse(answer.body);
  if (!parsed) return fail("Unexpected transcription response: " + parsed.error().display());
  const json::Value* text = parsed->find("text");
  // A text of another type, such as null or a number, counts as missing, while an empty string is
  // accepted.
  if (text == nullptr || !text->is_string()) return fail(std::string("Transcription response missing `text` field"));
  return clean_transcript_text(*text->as_string(), language);
}

}  // namespace

// The chunk is taken by value because a lazily started coroutine could outlive a referenced
// argument.
boost::asio::awaitable<Result<std::string, std::string>> transcribe_audio_chunk(AudioChunk chunk,
                                                                                model_client::ModelHttpClient client) {
  auto prepared = prepare_upload(std::move(chunk));
  if (!prepared) co_return fail(std::move(prepared.error()));
  std::vector<http::HeaderField> headers;
  headers.push_back({"Authorization", "Bearer " + prepared->api_key});
  // The type comes from the encoded form, since a multipart header must name the very boundary
  // used in the bytes.
  headers.push_back({"Content-Type", std::move(prepared->form.content_type)});
  auto answer = co_await model_client::exchange_with_provider(client, "openai", "POST", "/v1/audio/transcriptions",
                                                              std::move(headers), std::move(prepared->form.bytes));
  // Only transport failures end here; a refusal such as 401 is still an answer and is judged by
  // transcript_of.
  if (!answer) {
    if (answer.error().stage == model_client::ProviderExchangeFailure::Stage::kBody) {
      co_return fail("Failed to read transcription response: " + answer.error().text);
    }
    co_return fail("Transcription request failed: " + answer.error().text);
  }
  co_return transcript_of(*answer, prepared->language);
}

}  // namespace qz::assistant
