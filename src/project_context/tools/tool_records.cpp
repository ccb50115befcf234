/*
 * Converts between the tools' JSON and their C++ records in both directions. Query arguments go
 * through a small table-driven reader defined here, in which each rule pairs a key with a typed
 * read function, whereas report arguments go through the JSON library's decoder, steered by the
 * RecordTraits specializations. Both readers return either a whole record or an error text, so a
 * caller does not see a half-read record. On the way out, the writers build a JSON value for each
 * output, and a last step wraps such a value as an MCP tool result.
 */
#include "project_context/tools/tool_records.hpp"

#include <array>
#include <functional>
#include <limits>
#include <utility>

namespace qz::project_context {
namespace {

constexpr std::array<std::string_view, 5> kQueryPhases = {"initial", "plan", "lookup", "impact", "verification"};

// One known key of a record and how its value is stored; false when the
// value has the wrong type.
template <class R>
struct FieldRule {
  // A view, not a copy: the text has to outlive the rule. The rules below pass string literals,
  // which last for the whole run.
  std::string_view key;
  std::function<bool(const json::Value&, R&)> read;
};

// Reads a record from an object, matched by key, or from an array, matched by position. Keys
// without a rule are ignored, and fields not given keep their defaults. The first bad value ends
// the read with an error naming its key, such as "invalid value for `maxChars`".
template <class R>
Result<R, std::string> read_record(const json::Value& value, const std::vector<FieldRule<R>>& rules) {
  R record{};
  auto read_field = [&](const FieldRule<R>& rule, const json::Value& field) -> Result<void, std::string> {
    if (!rule.read(field, record)) return fail("invalid value for `" + std::string(rule.key) + "`");
    return {};
  };
  if (const json::Object* object = value.as_object()) {
    for (const auto& [key, field] : *object) {
      for (const auto& rule : rules) {
        if (rule.key != key) continue;
        if (auto read = read_field(rule, field); !read) return fail(std::move(read).error());
        break;
      }
    }
    return record;
  }
  if (const json::Array* array = value.as_array()) {
    // Value i is read by rule i, so the order of the rules is part of the accepted input: for a
    // query, ["plan", "fix it"] sets phase and task. A shorter array is fine, but an extra value
    // has no rule and is refused.
    if (array->size() > rules.size()) return fail(std::string("too many values"));
    for (std::size_t i = 0; i < array->size(); ++i) {
      if (auto read = read_field(rules[i], (*array)[i]); !read) return fail(std::move(read).error());
    }
    return record;
  }
  return fail(std::string("expected an object"));
}

bool read_text(const json::Value& value, std::string& out) {
  if (!value.is_string()) return false;
  out = *value.as_string();
  return true;
}

bool read_optional_text(const json::Value& value, std::optional<std::string>& out) {
  // Null counts as left out: it succeeds and leaves `out` untouched, which in a fresh record means
  // no value.
  if (value.is_null()) return true;
  if (!value.is_string()) return false;
  out = *value.as_string();
  return true;
}

bool read_optional_u32(const json::Value& value, std::optional<std::uint32_t>& out) {
  if (value.is_null()) return true;
  if (!value.is_u64()) return false;  // negative numbers, fractions and exponents are not read
  const auto number = *value.as_u64();
  // Checked before the narrowing cast, which would otherwise wrap: 4294967295 is accepted, while
  // 4294967296 would turn into 0.
  if (number > std::numeric_limits<std::uint32_t>::max()) return false;
  out = static_cast<std::uint32_t>(number);
  return true;
}

// Reads an array element by element with `read_one`. Unlike the optional readers it refuses null,
// so a list is either left out or given as an array; an empty array is valid.
template <class T, class ReadOne>
bool read_list(const json::Value& value, std::vector<T>& out, ReadOne read_one) {
  const json::Array* array = value.as_array();
  if (array == nullptr) return false;
  out.clear();
  out.reserve(array->size());
  for (const auto& element : *array) {
    T item{};
    // One bad element fails the whole list. `out` then holds the elements before it, which does no
    // harm because read_record drops the record on failure.
    if (!read_one(element, item)) return false;
    out.push_back(std::move(item));
  }
  return true;
}

bool read_texts(const json::Value& value, std::vector<std::string>& out) { return read_list(value, out, &read_text); }

// A phase word, or an object of exactly one phase word with a null value.
bool read_phase(const json::Value& value, std::optional<std::string>& out) {
  if (value.is_null()) return true;
  if (const std::string* word = value.as_string()) {
    if (!is_query_phase(*word)) return false;
    out = *word;
    return true;
  }
  // The object form carries the phase as its key, so {"plan": null} reads the same as "plan"; a
  // second key or a value other than null is refused.
  const json::Object* object = value.as_object();
  if (object == nullptr || object->size() != 1) return false;
  const auto& [key, inner] = *object->begin();
  if (!inner.is_null() || !is_query_phase(key)) return false;
  out = key;
  return true;
}

// Ties a key to a member of the record and to the reader for that member's type. `F` is deduced
// from both the member pointer and the reader, so a pair whose types differ does not compile. The
// lambda captures both by value, so the rule stays valid after this call returns.
template <class R, class F>
FieldRule<R> rule(std::string_view key, F R::*member, bool (*read)(const json::Value&, F&)) {
  return {key, [member, read](const json::Value& value, R& record) { return read(value, record.*member); }};
}

json::Value optional_value(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

json::Value text_list(const std::vector<std::string>& texts) {
  json::Array array;
  array.reserve(texts.size());
  for (const auto& text : texts) array.emplace_back(text);
  return array;
}

}  // namespace
}  // namespace qz::project_context

// The report's records: every field may be left out (keeping its default),
// in the object form as at the end of the array form.
namespace qz::json {

// An explicit specialization has to be declared before the first use that would instantiate the
// template, so these four stand ahead of read_report_input, which decodes a ReportInput and
// through it the nested records.
template <>
struct RecordTraits<project_context::EvidenceInput> {
  using R = project_context::EvidenceInput;
  static constexpr std::string_view name = "EvidenceInput";
  static constexpr auto fields =
      std::make_tuple(field("path", &R::path).with_default(), field("line", &R::line).with_default(),
                      field("commitOrFingerprint", &R::commit_or_fingerprint).with_default());
};

template <>
struct RecordTraits<project_context::ObservationInput> {
  using R = project_context::ObservationInput;
  static constexpr std::string_view name = "ObservationInput";
  // The strings are the keys of the wire format and differ in spelling from the members they fill,
  // as with `negativeKnowledge` and `negative_knowledge`; renaming a member does not call for a
  // new key.
  static constexpr auto fields = std::make_tuple(
      field("claim", &R::claim).with_default(), field("kind", &R::kind).with_default(),
      field("negativeKnowledge", &R::negative_knowledge).with_default(), field("paths", &R::paths).with_default(),
      field("symbols", &R::symbols).with_default(), field("evidence", &R::evidence).with_default(),
      field("verificationRecipe", &R::verification_recipe).with_default());
};

template <>
struct RecordTraits<project_context::RuntimeProofInput> {
  using R = project_context::RuntimeProofInput;
  static constexpr std::string_view name = "RuntimeProofInput";
  static constexpr auto fields = std::make_tuple(
      field("commandOrCheck", &R::command_or_check).with_default(), field("outcome", &R::outcome).with_default(),
      field("scope", &R::scope).with_default(), field("evidenceRef", &R::evidence_ref).with_default());
};

template <>
struct RecordTraits<project_context::ReportInput> {
  using R = project_context::ReportInput;
  static constexpr std::string_view name = "ReportInput";
  static constexpr auto fields = std::make_tuple(
      field("taskOutcome", &R::task_outcome).with_default(), field("observations", &R::observations).with_default(),
      field("runtimeProofs", &R::runtime_proofs).with_default(), field("packetId", &R::packet_id).with_default(),
      field("citationsUsed", &R::citations_used).with_default());
};

}  // namespace qz::json

namespace qz::project_context {

bool is_query_phase(std::string_view word) {
  for (const auto phase : kQueryPhases) {
    if (phase == word) return true;
  }
  return false;
}

Result<QueryInput, std::string> read_query_input(const json::Value& arguments) {
  // Built on the first call and shared by later ones. New rules belong at the end, since inserting
  // one earlier would shift the meaning of arguments sent as an array.
  static const std::vector<FieldRule<QueryInput>> rules = {
      rule("phase", &QueryInput::phase, &read_phase),
      rule("task", &QueryInput::task, &read_optional_text),
      rule("query", &QueryInput::query, &read_optional_text),
      rule("predictedPaths", &QueryInput::predicted_paths, &read_texts),
      rule("predictedSymbols", &QueryInput::predicted_symbols, &read_texts),
      rule("changedPaths", &QueryInput::changed_paths, &read_texts),
      rule("maxChars", &QueryInput::max_chars, &read_optional_u32)};
  return read_record(arguments, rules);
}

Result<ReportInput, std::string> read_report_input(const json::Value& arguments) {
  auto report = json::decode<ReportInput>(arguments);
  // The decoder's structured error is flattened to its display text, so both readers report
  // failures as plain strings.
  if (!report) return fail(report.error().display());
  return std::move(*report);
}

// Derives the status from which lists are empty. One accepted observation and one discarded give
// "partially_accepted"; a provisional proof alone gives "accepted"; four empty lists give
// "discarded", although nothing was turned down.
ReportOutput build_report_output(std::vector<std::string> accepted, std::vector<DiscardedItem> discarded,
                                 std::vector<std::string> verified, std::vector<std::string> provisional) {
  // Has to be worked out, like the status after it, before the lists are moved into the result,
  // since a moved-from vector no longer tells whether it had items.
  const bool recorded = !accepted.empty() || !verified.empty() || !provisional.empty();
  std::string status = !recorded ? "discarded" : discarded.empty() ? "accepted" : "partially_accepted";
  return {.status = std::move(status),
          .accepted_observation_ids = std::move(accepted),
          .discarded = std::move(discarded),
          .verified_proof_ids = std::move(verified),
          .provisional_proof_ids = std::move(provisional)};
}

json::Value write_query_output(const QueryOutput& output) {
  json::Array citations;
  citations.reserve(output.citations.size());
  for (const auto& citation : output.citations) {
    // Absent citation fields are written as null, so each citation has the same five keys.
    citations.emplace_back(json::Object{{"id", citation.id},
                                        {"path", optional_value(citation.path)},
                                        {"revision", optional_value(citation.revision)},
                                        {"line", citation.line ? json::Value(*citation.line) : json::Value(nullptr)},
                                        {"symbol", optional_value(citation.symbol)}});
  }
  json::Object object{{"status", output.status},
                      {"phase", output.phase},
                      {"packet", output.packet},
                      {"citations", std::move(citations)}};
  // An absent packet id leaves the key out altogether, unlike the citation fields, which become
  // null.
  if (output.packet_id) object.insert_or_assign("packetId", *output.packet_id);
  object.insert_or_assign("reason", output.reason);
  object.insert_or_assign("indexGeneration", output.index_generation);
  object.insert_or_assign("liveStateGeneration", output.live_state_generation);
  return object;
}

// Writes the lists even when they are empty, so a client finds all five keys in each answer.
json::Value write_report_output(const ReportOutput& output) {
  json::Array discarded;
  discarded.reserve(output.discarded.size());
  for (const auto& item : output.discarded) {
    discarded.emplace_back(json::Object{{"index", item.index}, {"reason", item.reason}});
  }
  return json::Object{{"status", output.status},
                      {"acceptedObservationIds", text_list(output.accepted_observation_ids)},
                      {"discarded", std::move(discarded)},
                      {"verifiedProofIds", text_list(output.verified_proof_ids)},
                      {"provisionalProofIds", text_list(output.provisional_proof_ids)}};
}

// Wraps a tool's output as an MCP result that carries it twice: serialized inside a text content
// item, and as structured content. `isError` is fixed to false, so this is for calls that produced
// an output, including one whose status is "unavailable".
std::string mcp_tool_result_json(json::Value structured) {
  // Serialized first, because `structured` is moved into the result further down and must not be
  // read after that.
  std::string text = json::to_string(structured);
  json::Object content_item{{"type", "text"}, {"text", std::move(text)}};
  json::Array content;
  content.emplace_back(std::move(content_item));
  const json::Object result{
      {"content", std::move(content)}, {"structuredContent", std::move(structured)}, {"isError", false}};
  return json::to_string(json::Value(result));
}

}  // namespace qz::project_context
