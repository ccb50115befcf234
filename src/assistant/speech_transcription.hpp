#pragma once
// One recorded audio chunk transcribed by OpenAI and cleaned of the noise
// that transcription models write for silence or music. Keeps nothing,
// reads no settings and writes no API-call row. The request takes the model
// client's connect and total limits.
//
// Failures, in the order checked: the missing-key text, "Audio chunk is
// empty", "Invalid base64 audio payload: {}" (strict Base64: padding
// required, unused bits zero, nothing skipped), "Audio chunk decoded to zero
// bytes", "Invalid audio mime type: {}", "Transcription request failed: {}",
// "Failed to read transcription response: {}", OpenAI's refusal text,
// "Unexpected transcription response: {}", "Transcription response missing
// `text` field".

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "core/result.hpp"
#include "model_client/provider_request.hpp"

namespace qz::assistant {

inline constexpr std::string_view kDefaultTranscriptionModel = "gpt-4o-mini-transcribe";
inline constexpr std::string_view kDefaultAudioMimeType = "audio/webm";

struct AudioChunk {
  std::string api_key;
  std::string audio_base64;
  std::string mime_type;
  std::optional<std::string> language = std::nullopt;
  std::optional<std::string> model = std::nullopt;
};

boost::asio::awaitable<Result<std::string, std::string>> transcribe_audio_chunk(
    AudioChunk chunk, model_client::ModelHttpClient client = {});

}  // namespace qz::assistant
