#include "assistant/speech_transcription.hpp"

#include <random>
#include <utility>
#include <vector>

#include "assistant/speech_texts.hpp"
#include "core/base64.hpp"
#include "core/json/parse.hpp"
#include "core/white_space.hpp"
#include "platform/http/multipart_form.hpp"

// g++ 12 misreports the frame release of some coroutines here as a
// mismatched new/delete pair once they are inlined into their callers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qz::assistant {
namespace {

Result<std::string, std::string> transcript_of(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return fail("Unexpected transcription response: " + parsed.error().display());
  const json::Value* text = parsed->find("text");
  if (text == nullptr || !text->is_string()) return fail(std::string("Transcription response missing `text` field"));
  return *text->as_string();
}

std::uint64_t fresh_seed() {
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) | device();
}

}  // namespace

boost::asio::awaitable<Result<std::string, std::string>> transcribe_audio_chunk(AudioChunk chunk,
                                                                                model_client::ModelHttpClient client) {
  const std::string api_key(trim_white_space(chunk.api_key));
  if (api_key.empty()) co_return fail(std::string(kOpenAiKeyMissing));
  const std::string model = resolve_model_name(chunk.model, kDefaultTranscriptionModel);
  const std::optional<std::string> language = normalize_language_hint(chunk.language);

  const std::string_view audio_text = trim_white_space(chunk.audio_base64);
  if (audio_text.empty()) co_return fail(std::string("Audio chunk is empty"));
  auto audio = base64_decode_explained(audio_text);
  if (!audio) co_return fail("Invalid base64 audio payload: " + audio.error());
  if (audio->empty()) co_return fail(std::string("Audio chunk decoded to zero bytes"));

  std::string mime_type = is_blank(chunk.mime_type) ? std::string(kDefaultAudioMimeType) : std::move(chunk.mime_type);
  const std::string_view file_name = audio_file_name_for_mime(mime_type);
  http::MultipartForm form(fresh_seed());
  if (auto added = form.add_file("file", std::string(file_name), mime_type, std::move(*audio)); !added) {
    co_return fail("Invalid audio mime type: " + added.error());
  }
  form.add_text("model", model);
  if (language) form.add_text("language", *language);
  if (auto prompt = transcription_prompt(language)) form.add_text("prompt", std::string(*prompt));
  http::EncodedForm encoded = form.encode();

  std::vector<http::HeaderField> headers;
  headers.push_back({"Authorization", "Bearer " + api_key});
  headers.push_back({"Content-Type", std::move(encoded.content_type)});
  auto answer = co_await model_client::exchange_with_provider(client, "openai", "POST", "/v1/audio/transcriptions",
                                                              std::move(headers), std::move(encoded.bytes));
  if (!answer) {
    if (answer.error().stage == model_client::ProviderExchangeFailure::Stage::kBody) {
      co_return fail("Failed to read transcription response: " + answer.error().text);
    }
    co_return fail("Transcription request failed: " + answer.error().text);
  }
  if (answer->status < 200 || answer->status > 299) co_return fail(openai_error_text(answer->status, answer->body));
  auto transcript = transcript_of(answer->body);
  if (!transcript) co_return fail(std::move(transcript.error()));
  co_return clean_transcript_text(*transcript, language);
}

}  // namespace qz::assistant

#pragma GCC diagnostic pop
