/*
 * Turns claims, evidence lists and observations into JSON text and back through the record codecs,
 * with its own rule for the confidence number. The codec reads confidence as a plain float and
 * writes it through confidence_text, so its text form is settled in one place.
 */
#include "project_context/store/claim_records.hpp"

#include <cmath>

#include "core/json/codec.hpp"
#include "core/json/writer.hpp"

namespace qz::project_context {

std::string confidence_text(float value) {
  if (!std::isfinite(value)) return "0.0";
  // The sign goes in right after the "e": "1.5e13" becomes "1.5e+13", while "1e-7" stays as it is.
  std::string text = json::format_float(value);
  // The shortest form leaves a positive exponent unsigned ("1.5e13").
  if (const auto e = text.find('e'); e != std::string::npos && text[e + 1] != '-') text.insert(e + 1, "+");
  return text;
}

Result<float, json::JsonError> ConfidenceCodec::decode(const json::Value& value) {
  return json::Codec<float>::decode(value);
}

Result<float, json::JsonError> ConfidenceCodec::read(json::Reader& reader) { return json::Codec<float>::read(reader); }

void ConfidenceCodec::write(json::Writer& writer, const float& value) { writer.raw(confidence_text(value)); }

// Zero for a value that is not finite, to agree with the "0.0" of the text form.
json::Value ConfidenceCodec::to_value(const float& value) { return json::Value(std::isfinite(value) ? value : 0.0F); }

void serialize_claim(const Claim& claim, std::string& out) {
  json::Writer writer(out);
  json::detail::write_with<Claim>(writer, claim);
}

Result<Claim, json::JsonError> deserialize_claim(std::string_view text) { return json::decode_text<Claim>(text); }

Result<std::vector<EvidenceRef>, json::JsonError> deserialize_evidence_ref_list(std::string_view text) {
  return json::decode_text<std::vector<EvidenceRef>>(text);
}

std::string serialize_observation(const AgentObservation& observation) { return json::encode_text(observation); }

Result<AgentObservation, json::JsonError> parse_observation(std::string_view text) {
  return json::decode_text<AgentObservation>(text);
}

}  // namespace qz::project_context
