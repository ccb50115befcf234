/*
 * Runs each field validator on values at and just past its limits and compares the outcome with
 * the exact message. A second test covers the normaliser for stored lists, which drops unusable
 * entries where the validators refuse them. Both tests are tables, so a new rule needs only
 * another row. The units differ between rules: titles, descriptions and list entries are measured
 * in characters, ids and document paths in bytes.
 */
#include "documentation/field_rules.hpp"

#include <gtest/gtest.h>

namespace qz::documentation {
namespace {

// A template, so that results with different value types can share one table; success becomes "ok"
// and a failure its message.
template <class R>
std::string rule_outcome(const R& result) {
  return result.has_value() ? std::string("ok") : result.error().message();
}

// The fill constructor of std::string repeats a single byte only, while a unit here may be a
// two-byte character or "a/".
std::string repeat(const std::string& unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// The title is trimmed before it is checked, so "Title\n" passes, while a line break between words
// does not.
constexpr const char* kTitle = "invalid documentation document: title must be a non-empty single line of at most 240 characters";
// Shared by the backslash, URL and drive cases. Absolute and climbing paths get a different text,
// which quotes the trimmed path.
constexpr const char* kEntries = "invalid documentation path: sourcePaths entries must be non-empty project-relative paths of at most 1024 characters";

// Each rule's limits in characters or bytes, and its exact text.
TEST(FieldRules, EachRuleRefusesWithItsText) {
  // The boundary rows depend on the unit. 240 two-byte characters fill a title although they take
  // 480 bytes, whereas 64 of them already fill the 128 bytes of an id. List entries are measured
  // before trimming, so 1024 letters and one space are refused. The 65 components come from 64
  // times "a/" plus a last "a", only 129 bytes, so their number and not their length is what
  // refuses them.
  const struct {
    std::string name;
    // Filled while the table is built, so every validator has run before the loop starts; the loop
    // only compares.
    std::string got;
    // Written out in full, because a change of wording counts as a failure too. Document paths
    // accept a backslash that source paths refuse, and only the exact upper-case README.md is
    // reserved.
    std::string expected;
  } cases[] = {
      {"padded title", rule_outcome(validate_title("  Release notes  ")), "ok"},
      {"title with a trailing feed", rule_outcome(validate_title("Title\n")), "ok"},
      {"two-line title", rule_outcome(validate_title("Line one\nline two")), kTitle},
      {"240 two-byte characters", rule_outcome(validate_title(repeat("\xC3\xA9", 240))), "ok"},
      {"241 characters", rule_outcome(validate_title(repeat("\xC3\xA9", 241))), kTitle},
      {"2000-character description", rule_outcome(validate_description(repeat("\xC3\xA9", 2000))), "ok"},
      {"2001-character description", rule_outcome(validate_description(repeat("\xC3\xA9", 2001))),
       "invalid documentation document: description must be at most 2000 characters and cannot contain NUL"},
      {"description with NUL", rule_outcome(validate_description(std::string("a\0b", 3))),
       "invalid documentation document: description must be at most 2000 characters and cannot contain NUL"},
      {"128-byte id", rule_outcome(validate_document_id(repeat("\xC3\xA9", 64))), "ok"},
      {"129-byte id", rule_outcome(validate_document_id(repeat("a", 129))), "invalid documentation document: invalid document id"},
      {"id with a backslash", rule_outcome(validate_document_id("a\\b")), "invalid documentation document: invalid document id"},
      {"id of two dots", rule_outcome(validate_document_id("..")), "ok"},
      {"501 tags", rule_outcome(validate_string_list("tags", std::vector<std::string>(501, "x"))),
       "invalid documentation document: tags cannot contain more than 500 entries"},
      {"padded tag", rule_outcome(validate_string_list("tags", {" x "})), "ok"},
      {"tag with a feed", rule_outcome(validate_string_list("relatedDocs", {"x\n"})),
       "invalid documentation document: relatedDocs entries must be non-empty single lines of at most 1024 characters"},
      {"1025 characters with a space", rule_outcome(validate_string_list("tags", {repeat("a", 1024) + " "})),
       "invalid documentation document: tags entries must be non-empty single lines of at most 1024 characters"},
      {"source path", rule_outcome(validate_source_paths({"src/main.rs", "src/./main.rs", "src//main.rs"})), "ok"},
      {"backslash source path", rule_outcome(validate_source_paths({"src\\main.rs"})), kEntries},
      {"url source path", rule_outcome(validate_source_paths({"a://b"})), kEntries},
      {"drive source path", rule_outcome(validate_source_paths({"C:/x"})), kEntries},
      {"absolute source path", rule_outcome(validate_source_paths({" /etc "})),
       "invalid documentation path: source path must stay inside the project: /etc"},
      {"climbing source path", rule_outcome(validate_source_paths({"a/../b"})),
       "invalid documentation path: source path must stay inside the project: a/../b"},
      {"65 components", rule_outcome(validate_source_paths({repeat("a/", 64) + "a"})),
       "invalid documentation path: source path must stay inside the project: " + repeat("a/", 64) + "a"},
      {"session id", rule_outcome(validate_source_session_id("session-1:abc.2_x")), "ok"},
      {"session id with a space", rule_outcome(validate_source_session_id("a b")),
       "invalid documentation document: sourceSessionId must be 1-128 ASCII letters, digits, '-', '_', '.', or ':'"},
      {"backslash document path", rule_outcome(validate_relative_document_path("coding\\guide.md")), "ok"},
      {"upper-case extension", rule_outcome(validate_relative_document_path("coding/Guide.MD")),
       "invalid documentation path: documentation files must use the lowercase .md extension"},
      {"readme", rule_outcome(validate_relative_document_path("coding/README.md")),
       "invalid documentation path: reserved or non-UTF-8 documentation filename"},
      {"lower-case readme", rule_outcome(validate_relative_document_path("coding/readme.md")), "ok"},
      {"climbing document path", rule_outcome(validate_relative_document_path("../x.md")),
       "invalid documentation path: absolute paths, '.', and '..' are forbidden: ../x.md"},
      {"1025-byte document path", rule_outcome(validate_relative_document_path(repeat("a", 1022) + ".md")),
       "invalid documentation path: path is empty, too long, or contains NUL"},
      {"archive placement", rule_outcome(validate_document_placement("archive/coding/x.md")), "ok"},
      {"capitalised folder", rule_outcome(validate_document_placement("Coding/x.md")),
       "invalid documentation path: document path must be inside a category or archive directory"},
      {"root file", rule_outcome(validate_document_placement("x.md")),
       "invalid documentation path: document path must be inside a category or archive directory"},
      {"other category", rule_outcome(validate_category_placement("coding/x.md", DocumentationCategory::kEndUser)),
       "invalid documentation path: document path must be inside end-user/"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, as several rows share the same expected text.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.expected);
  }
}

// Stored lists: trimmed, sorted by their full lower-case form, the first
// spelling of a run equal apart from ASCII case kept.
TEST(FieldRules, ListsNormaliseToTheirStoredForm) {
  const struct {
    // The literals with "É" and "é" are split because the following "a" or "b" would otherwise be
    // read as part of the hex escape.
    std::vector<std::string> in;
    // " b", "A", "a", "B\n" gives "A", "b": trimming leaves two runs, and each keeps the spelling
    // that came first. "éa" sorts before "Éb" only because both are lower-cased beyond ASCII; by
    // raw bytes "É" would come first. Blank and two-line entries vanish without an error.
    std::vector<std::string> out;
  } cases[] = {
      {{" b", "A", "a", "B\n"}, {"A", "b"}},
      {{"B", "b", "a"}, {"a", "B"}},
      {{"\xC3\x89" "b", "\xC3\xA9" "a"}, {"\xC3\xA9" "a", "\xC3\x89" "b"}},
      {{"b", " a ", "B", "a"}, {"a", "b"}},
      {{"  ", "x\ny"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(normalize_string_list(c.in), c.out);
  }
}

}  // namespace
}  // namespace qz::documentation
