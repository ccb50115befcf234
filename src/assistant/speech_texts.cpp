/*
 * Prepares the texts around a speech transcription: model name, language hint, prompt and upload
 * file name on the way out, error text and cleaned transcript on the way back. The functions keep
 * no state and do not call one another. They are still tied by the language code:
 * transcription_prompt and clean_transcript_text compare it exactly with "en", "ro" and "de", so
 * they need the trimmed lower-case form that normalize_language_hint produces; "EN" would match
 * neither.
 */
#include "assistant/speech_texts.hpp"

#include <fmt/format.h>

#include <array>
#include <string>

#include "core/json/parse.hpp"
#include "core/unicode_case.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "model_client/status_display.hpp"

namespace qz::assistant {
namespace {

constexpr std::size_t kErrorDetailCharacters = 300;

// Notes and accidentals from U+2669 to U+266F, the two note emoji and the Musical Symbols block.
// The ASCII # is not among them, so "C#" keeps its ending.
bool is_music_symbol(char32_t c) {
  return (c >= 0x2669 && c <= 0x266F) || c == 0x1F3B5 || c == 0x1F3B6 || (c >= 0x1D100 && c <= 0x1D1FF);
}

// Kana, Han ideographs and Hangul syllables, with the punctuation that goes with them: ideographic
// comma and full stop, corner and angle brackets, wave dash and fullwidth tilde.
bool is_cjk(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) || c == 0x3001 ||
         c == 0x3002 || (c >= 0x3008 && c <= 0x300D) || c == 0x3010 || c == 0x3011 || c == 0x301C || c == 0xFF5E;
}

// `text` without the characters at both ends for which `drop` holds.
template <class Drop>
std::string_view trim_by(std::string_view text, Drop drop) {
  std::size_t start = 0;
  while (start < text.size()) {
    const Utf8Decoded decoded = decode_utf8_at(text, start);
    if (!drop(decoded.code_point)) break;
    start += decoded.length;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte. For "♪", bytes E2 99 AA,
    // lead moves from AA to E2, and the decoded length of 3 must end exactly at end. start bounds
    // the walk, so the two trims cannot cross.
    std::size_t lead = end - 1;
    while (lead > start && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    const Utf8Decoded decoded = decode_utf8_at(text, lead);
    // A broken sequence at the end is kept whole rather than split.
    if (lead + decoded.length != end || !drop(decoded.code_point)) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

// Must name the same languages as transcription_prompt. An empty optional equals none of them.
bool is_prompted_language(const std::optional<std::string>& language) {
  return language == "ro" || language == "en" || language == "de";
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string resolve_model_name(const std::optional<std::string>& model, std::string_view fallback) {
  if (model) {
    const std::string_view trimmed = trim_white_space(*model);
    // A name made only of white space counts as absent. The fallback is returned as given, without
    // trimming.
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(fallback);
}

std::optional<std::string> normalize_language_hint(const std::optional<std::string>& language) {
  if (!language) return std::nullopt;
  std::string lowered = to_full_unicode_lower(trim_white_space(*language));
  // Compared after trimming and lowering, so " Auto " and a blank text both mean no hint, while "
  // EN " becomes "en".
  if (lowered.empty() || lowered == "auto") return std::nullopt;
  return lowered;
}

std::string openai_error_text(std::uint16_t status, std::string_view body) {
  std::string detail;
  const auto parsed = json::parse(body);
  const json::Value* message = nullptr;
  if (parsed) {
    if (const json::Value* error = parsed->find("error")) message = error->find("message");
  }
  // A message string is quoted in full, even an empty one; the limit of 300 characters applies
  // only to the raw body, used when the body is not JSON or has no such string.
  if (message != nullptr && message->is_string()) {
    detail = *message->as_string();
  } else {
    detail = std::string(utf8_leading_characters(body, kErrorDetailCharacters));
  }
  return fmt::format("OpenAI API error ({}): {}", model_client::status_display(status), detail);
}

std::string_view audio_file_name_for_mime(std::string_view mime_type) {
  // Searched from the top for the first needle contained in the lowered type, so case and
  // parameters do not matter: "audio/MP4;codecs=mp4a.40.2" gives chunk.mp4.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kNames = {{
      {"ogg", "chunk.ogg"},
      {"mp4", "chunk.mp4"},
      {"m4a", "chunk.mp4"},
      {"aac", "chunk.mp4"},
      {"mpeg", "chunk.mp3"},
      {"mp3", "chunk.mp3"},
      {"wav", "chunk.wav"},
  }};
  const std::string lowered = ascii_lower(mime_type);
  for (const auto& [needle, name] : kNames) {
    if (lowered.find(needle) != std::string::npos) return name;
  }
  // Any other type, the empty one included, gets this name. The views returned here refer to
  // string literals and stay valid after the call.
  return "chunk.webm";
}

std::optional<std::string_view> transcription_prompt(const std::optional<std::string>& language) {
  if (language == "en") {
    return "Transcribe only clear English speech. Preserve proper names and technical terms exactly. If the segment "
           "contains only silence, noise, or music, produce no text. Do not add music symbols or sound descriptions.";
  }
  if (language == "ro") {
    return "Transcrie numai vorbirea clară în limba română. Păstrează exact numele proprii și termenii tehnici. Dacă "
           "segmentul conține numai tăcere, zgomot sau muzică, nu produce text. Nu adăuga simboluri muzicale ori "
           "descrieri de sunete.";
  }
  if (language == "de") {
    return "Transkribiere nur klar verständliche deutsche Sprache. Behalte Eigennamen und Fachbegriffe exakt bei. "
           "Wenn der Abschnitt nur Stille, Geräusche oder Musik enthält, gib keinen Text aus. Füge keine "
           "Musiksymbole oder Geräuschbeschreibungen hinzu.";
  }
  return std::nullopt;
}

std::string clean_transcript_text(std::string_view text, const std::optional<std::string>& language) {
  const auto space_or_music = [](char32_t c) { return is_white_space(c) || is_music_symbol(c); };
  std::string_view kept = trim_by(text, space_or_music);
  // For other languages or none, CJK characters are real speech and must stay.
  if (is_prompted_language(language)) {
    kept = trim_by(kept, [](char32_t c) { return is_white_space(c) || is_cjk(c); });
    // Removing CJK characters can uncover further music symbols. In "♪。♪ Hello" the first pass
    // stops at "。", the second removes it and stops at the next "♪", and this one leaves "Hello".
    // Characters inside the text are kept.
    kept = trim_by(kept, space_or_music);
  }
  std::string out;
  for (const std::string_view piece : split_white_space(kept)) {
    // The space goes in front of each later piece, so none leads or trails. If trimming left
    // nothing, the result is an empty string.
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

}  // namespace qz::assistant
