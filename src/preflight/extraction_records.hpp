#pragma once
// What crosses the borders of the manifest extraction: the interface's
// request (a spec, its planned sessions, which model to ask), the model's
// answer (the capabilities it names) and the reply (the written manifest,
// which sessions need which capability, the references the catalog did not
// know, the token counts).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.hpp"
#include "core/json/record.hpp"
#include "preflight/manifest.hpp"

namespace qz::preflight {

struct SessionInput {
  std::uint32_t index = 0;
  std::string name;
  std::string body;
};

struct ExtractionRequest {
  std::string project_path;
  std::string project_name;
  std::string spec_content;
  std::vector<SessionInput> sessions;
  std::string ai_provider;
  std::string ai_model;
};

struct ExtractedCapability {
  std::string catalog_ref;
  std::optional<std::string> display_name;
  std::vector<std::uint32_t> session_indices;
  std::optional<std::string> purpose;
  float confidence = 0.8F;  // checked for type only
  bool required = true;
};

struct ExtractionAnswer {
  std::vector<ExtractedCapability> capabilities;
};

struct ExtractionResult {
  Manifest manifest;
  // Session index → capability ids, in manifest order.
  std::map<std::uint32_t, std::vector<std::string>> requires_by_session;
  std::vector<std::string> unresolved_refs;
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
};

}  // namespace qz::preflight

namespace qz::json {

template <>
struct RecordTraits<preflight::SessionInput> {
  using R = preflight::SessionInput;
  static constexpr std::string_view name = "SessionInput";
  static constexpr auto fields =
      std::make_tuple(field("index", &R::index), field("name", &R::name), field("body", &R::body));
};

template <>
struct RecordTraits<preflight::ExtractionRequest> {
  using R = preflight::ExtractionRequest;
  static constexpr std::string_view name = "ExtractionRequest";
  static constexpr auto fields =
      std::make_tuple(field("projectPath", &R::project_path), field("projectName", &R::project_name),
                      field("specContent", &R::spec_content), field("sessions", &R::sessions),
                      field("aiProvider", &R::ai_provider), field("aiModel", &R::ai_model));
};

template <>
struct RecordTraits<preflight::ExtractedCapability> {
  using R = preflight::ExtractedCapability;
  static constexpr std::string_view name = "ExtractedCapability";
  static constexpr auto fields = std::make_tuple(
      field("catalog_ref", &R::catalog_ref), field("display_name", &R::display_name),
      field("session_indices", &R::session_indices).with_default(), field("purpose", &R::purpose),
      field("confidence", &R::confidence).with_default(), field("required", &R::required).with_default());
};

template <>
struct RecordTraits<preflight::ExtractionAnswer> {
  using R = preflight::ExtractionAnswer;
  static constexpr std::string_view name = "ExtractionAnswer";
  static constexpr auto fields = std::make_tuple(field("capabilities", &R::capabilities).with_default());
};

template <>
struct Codec<preflight::ExtractionResult> {
  static void write(Writer& w, const preflight::ExtractionResult& result);
};

}  // namespace qz::json
