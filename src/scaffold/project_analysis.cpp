/*
 * Builds the project record by passing it through a series of readers, and converts text pairs to
 * and from two-element JSON arrays. The readers share nothing but the root path and the record,
 * which each of them changes in place.
 */
#include "scaffold/project_analysis.hpp"

#include "core/json/builtin_codecs.hpp"
#include "core/json/decode_errors.hpp"
#include "core/utf8.hpp"
#include "scaffold/analysis_probes.hpp"

namespace qz::json {

Result<scaffold::TextPair, JsonError> Codec<scaffold::TextPair>::decode(const Value& v) {
  constexpr std::string_view kExpected = "a tuple of size 2";
  const Array* items = v.as_array();
  if (items == nullptr) return fail(invalid_type(describe(v), kExpected));
  // Short and long arrays are refused separately, so the error for three elements can say that
  // fewer were expected.
  if (items->size() < 2) return fail(invalid_length(items->size(), kExpected));
  if (items->size() > 2) return fail(invalid_length(items->size(), "fewer elements in array"));
  QZ_TRY(std::string first, Codec<std::string>::decode((*items)[0]));
  QZ_TRY(std::string second, Codec<std::string>::decode((*items)[1]));
  return scaffold::TextPair{std::move(first), std::move(second)};
}

void Codec<scaffold::TextPair>::write(Writer& w, const scaffold::TextPair& v) {
  w.begin_array();
  w.string(v.first);
  w.string(v.second);
  w.end_array();
}

Value Codec<scaffold::TextPair>::to_value(const scaffold::TextPair& v) { return Value(Array{v.first, v.second}); }

}  // namespace qz::json

namespace qz::scaffold {
namespace project_analysis_detail {

// The last component of the path as text; empty for a root or "..". A
// trailing "." names the folder before it ("/work/app/." is app), as
// everywhere else a path is read component by component.
std::string project_name(const std::filesystem::path& root) {
  std::string text = root.native();
  // Repeats because each cut can expose another: "/work/app/./" loses its slash, then its dot,
  // then the slash before that, and ends as "/work/app". The size limits keep "/" and "/." from
  // being cut down to nothing.
  for (;;) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (text.size() > 2 && text.ends_with("/.")) {
      text.resize(text.size() - 1);
      continue;
    }
    break;
  }
  const std::string name = std::filesystem::path(text).filename().native();
  if (name == ".." || name == "." || name == "/") return {};
  // File names may hold arbitrary bytes, while the record is written as JSON, so the name is made
  // valid UTF-8.
  return to_valid_utf8(name);
}

}  // namespace project_analysis_detail

ProjectAnalysis analyze_project(const std::filesystem::path& root) {
  ProjectAnalysis record;
  record.name = project_analysis_detail::project_name(root);
  record.language = "Unknown";
  // This must come before the other manifests, which test the language and description it leaves
  // behind.
  analysis::read_package_manifest(root, record);
  analysis::read_other_manifests(root, record);
  analysis::read_readme_and_makefile(root, record);
  analysis::describe_layout(root, record);
  analysis::detect_conventions_and_infrastructure(root, record);
  return record;
}

}  // namespace qz::scaffold
