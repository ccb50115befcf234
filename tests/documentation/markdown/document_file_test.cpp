/*
 * Covers both directions between a document file and its front matter: parsing with its refusals,
 * and rendering with its fixed layout. Reading goes through the delimiters, then the YAML fields,
 * then the field checks, and finally strips the heading from the body. Rendering computes a
 * revision, puts it into the front matter and enforces the size limit on the finished file. The
 * last test joins the two by rendering thousands of awkward texts and reading them back with two
 * independent readers.
 */
#include "documentation/markdown/document_file.hpp"

#include <gtest/gtest.h>

#include <random>

#include "utils/front_matter_block.hpp"

namespace qz::documentation {
namespace {

// Reduces any result to "ok" or its message, so that parsing and rendering can be compared in the
// same way.
template <class R>
std::string read_outcome(const R& result) {
  return result.has_value() ? std::string("ok") : result.error().message();
}

// Holds only the required fields; the lists and the revision keep their defaults, which the exact
// layout below relies on.
FrontmatterDisk sample_front_matter() {
  FrontmatterDisk f;
  f.id = "doc_1";
  f.title = "Build";
  f.category = DocumentationCategory::kCoding;
  f.created_at = "2024-05-01T10:00:00Z";
  f.updated_at = "2024-05-01T10:00:00Z";
  return f;
}

// The closing delimiter is attached directly, so the front matter passed in must end with a line
// break.
std::string file_with(const std::string& front_matter, const std::string& rest = "\n# Build\n\nBody\n") {
  return "---\n" + front_matter + "---\n" + rest;
}

constexpr const char* kMinimal =
    "schema_version: 1\nid: doc_1\ntitle: Build\ncategory: coding\ncreated_at: 2024-05-01T10:00:00Z\n"
    "updated_at: 2024-05-01T10:00:00Z\n";

// Reading: the delimiters, the reader's texts and the front-matter checks.
TEST(DocumentFile, ReadingRefusesWithTheTextsOfEachRule) {
  // The delimiters are not treated alike: the opening one must end in a bare line feed, while the
  // closing one may end in CR LF or at the end of the file. Spaces around the closing one
  // disqualify it. Leading byte order marks are skipped, even two of them.
  const struct {
    std::string text;
    // Columns count from 1 and point at the value: "category: " takes ten characters, so Coding is
    // reported at column 11. Keys are case-sensitive and unknown ones are ignored, so Title counts
    // as a missing title.
    std::string expected;
  } cases[] = {
      {file_with(kMinimal), "ok"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF" + file_with(kMinimal), "ok"},
      {"---\r\n" + std::string(kMinimal) + "---\n", "invalid documentation document: coding/a.md is missing YAML frontmatter"},
      {"---\n" + std::string(kMinimal) + "---\r\n# Build\n", "ok"},
      {"---\n" + std::string(kMinimal) + "---", "ok"},
      {"---\n" + std::string(kMinimal) + "--- \n  ---\n", "invalid documentation document: coding/a.md is missing YAML frontmatter"},
      {"---\n---\n", "documentation serialization failed: missing field `schema_version`"},
      {file_with(std::string(kMinimal) + "id: doc_2\n"), "documentation serialization failed: duplicate field `id` at line 7 column 1"},
      {file_with("schema_version: 1\nid: doc_1\nTitle: Build\ncategory: coding\ncreated_at: 2024-05-01T10:00:00Z\n"
                 "updated_at: 2024-05-01T10:00:00Z\n"),
       "documentation serialization failed: missing field `title`"},
      {file_with("schema_version: 2\nid: doc_1\ntitle: Build\ncategory: coding\ncreated_at: 2024-05-01T10:00:00Z\n"
                 "updated_at: 2024-05-01T10:00:00Z\n"),
       "invalid documentation document: unsupported schema_version 2"},
      {file_with("schema_version: 1\nid: a b\ntitle: Build\ncategory: coding\ncreated_at: 2024-05-01T10:00:00Z\n"
                 "updated_at: 2024-05-01T10:00:00Z\n"),
       "invalid documentation document: id may only contain ASCII letters, numbers, '-', '_' and '.'"},
      {file_with("schema_version: 1\nid: doc_1\ntitle: Build\ncategory: Coding\ncreated_at: 2024-05-01T10:00:00Z\n"
                 "updated_at: 2024-05-01T10:00:00Z\n"),
       "documentation serialization failed: unknown variant `Coding`, expected one of `deployment`, `operations`, "
       "`configuration`, `coding`, `end-user` at line 4 column 11"},
      {file_with("schema_version: 1\nid: doc_1\ntitle: Build\ncategory: coding\ncreated_at: 2024-05-01\n"
                 "updated_at: 2024-05-01T10:00:00Z\n"),
       "invalid documentation document: created_at is not an RFC 3339 timestamp"},
      {file_with(std::string(kMinimal) + "tags:\n- '   '\n"), "invalid documentation document: tags cannot be empty"},
      {file_with(std::string(kMinimal) + "title2: [1, 2]\nunknown: {a: b}\n"), "ok"},
      {file_with(std::string(kMinimal) + "tags: x\n"), "documentation serialization failed: invalid type: string \"x\", expected a sequence at line 7 column 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_outcome(parse_document(c.text, "coding/a.md")), c.expected);
  }
  // The head overwrites as many bytes as it is long, so the text stays exactly at the limit and
  // one more byte exceeds it.
  std::string largest(kMaxDocumentBytes, 'x');
  const std::string head = file_with(kMinimal, "\n# Build\n\n");
  largest.replace(0, head.size(), head);
  EXPECT_EQ(read_outcome(parse_document(largest, "coding/a.md")), "ok");
  EXPECT_EQ(read_outcome(parse_document(largest + "x", "coding/a.md")),
            "invalid documentation document: coding/a.md exceeds the 2097152-byte limit");
}

// Texts keep what they look like: null, true and 42 are texts, an empty value
// the empty text; missing optional keys take their defaults.
TEST(DocumentFile, ScalarsReadAsTheirSourceText) {
  auto read = parse_document(file_with("schema_version: 1\nid: 42\ntitle: null\ndescription:\ncategory: coding\n"
                                       "created_at: 2024-05-01T10:00:00Z\nupdated_at: 2024-05-01T10:00:00Z\n"
                                       "tags:\nbranches: [~]\narchived_from: null\n",
                                       "\n# null\n"),
                             "coding/a.md");
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->id, "42");
  // The heading in the file is "# null", so the empty content checked below also shows that the
  // title was compared as text.
  EXPECT_EQ(read->title, "null");
  EXPECT_EQ(read->description, "");
  EXPECT_EQ(read->status, DocumentationStatus::kActive);
  // A key without a value reads as an empty list here, while the same form gives the description
  // an empty text.
  EXPECT_TRUE(read->tags.empty());
  EXPECT_EQ(read->branches, std::vector<std::string>{"~"});
  // For this optional field null does mean absent, unlike the title, where it is kept as a word.
  EXPECT_FALSE(read->archived_from.has_value());
  EXPECT_EQ(read->content, "");
}

// The heading repeats the trimmed title exactly; blank lines and CR LF
// around the body are not part of it, indentation is.
TEST(DocumentFile, TheHeadingIsDroppedOnlyWhenItMatchesTheTitle) {
  const struct {
    std::string rest;
    // A heading that differs only in case stays in the body, since dropping it would lose text
    // that the title does not repeat.
    std::string body;
  } cases[] = {
      {"\n# Build\n\nBody\n", "Body"},
      {"\r\n\r\n# Build\r\n\r\n  Body\r\n\r\n", "  Body"},
      {"\n# build\n\nBody\n", "# build\n\nBody"},
      {"\n# Build\n", ""},
      {"\nNo heading\n", "No heading"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rest);
    auto read = parse_document(file_with(kMinimal, c.rest), "coding/a.md");
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(read->content, c.body);
  }
}

// Rendering: the exact layout, the stored revision over the rendering with
// an empty revision, and the body limit checked before anything is written.
TEST(DocumentFile, RenderingWritesTheFixedLayoutAndRevisions) {
  auto rendered = render_document(sample_front_matter(), "");
  ASSERT_TRUE(rendered.has_value());
  FrontmatterDisk empty = sample_front_matter();
  // A revision cannot cover its own text, so it is taken from the rendering in which that field
  // has not been filled yet.
  const std::string stored = document_revision(render_markdown(empty, ""));
  // An unset archived_from has no line at all, whereas empty lists and the empty description are
  // written out. The timestamps are quoted so that YAML readers take them as plain text.
  EXPECT_EQ(*rendered,
            "---\nschema_version: 1\nid: doc_1\ntitle: Build\ndescription: ''\ncategory: coding\nstatus: active\n"
            "tags: []\ncreated_at: '2024-05-01T10:00:00Z'\nupdated_at: '2024-05-01T10:00:00Z'\nfeatures: []\n"
            "application_sections: []\nsource_paths: []\nsource_sessions: []\nbranches: []\ncommits: []\n"
            "related_docs: []\nrevision: " + emit_yaml_text(stored) + "\n---\n\n# Build\n");
  auto read = parse_document(*rendered, "coding/a.md");
  ASSERT_TRUE(read.has_value());
  // Parsing takes the revision from the whole file as it stands, not from the revision line, so
  // the two values differ.
  EXPECT_EQ(read->revision, document_revision(*rendered));
  EXPECT_NE(read->revision, stored);
  // The same input gives the same bytes, so a second rendering does not change the revision.
  EXPECT_EQ(render_document(sample_front_matter(), "").value(), *rendered);

  // One byte over the limit in the body alone; the case after it fails only once the front matter
  // is added.
  EXPECT_EQ(read_outcome(render_document(sample_front_matter(), std::string(kMaxDocumentBytes + 1, 'x'))),
            "invalid documentation document: content exceeds the 2097152-byte limit");
  // A body within its own limit whose file would not: refused before writing.
  EXPECT_EQ(read_outcome(render_document(sample_front_matter(), std::string(kMaxDocumentBytes, 'x'))),
            "invalid documentation document: content exceeds the 2097152-byte limit");
}

// Whatever a text holds, it reads back unchanged, through the direct reader
// of what we emit and through yaml-cpp alike.
TEST(DocumentFile, EveryTextReadsBackUnchanged) {
  // Pieces that YAML gives a meaning to, or that break lines: indicators, quotes, words that look
  // like null, numbers or booleans, and the Unicode line separators. Joined at random they form
  // combinations that are easy to miss by hand.
  const std::vector<std::string> alphabet = {"a", "Z", "0", " ", "  ", "\t", ":", ": ", "#", " #", "'", "\"", "\\",
                                             "-", "- ", "?", "!", "&", "*", "|", ">", "%", "@", "`", "[", "]",
                                             "{", "}", ",", "\n", "\n\n", "\r", "\xC3\xA9", "\xE2\x80\xA8",
                                             "\xEF\xBB\xBF", "\xC2\x85", "\x01", "~", "null", "true", "42", "---",
                                             "0x1", "1e5", ".inf", "yes"};
  // With a fixed seed and plain remainders instead of a library distribution, every platform
  // produces the same texts, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<std::string> texts = {"", "null", "True", "42", "-1", "~", "2024-05-01", " lead", "trail ", "a\n",
                                    "a\n\n", "\n", "\na", "  indented\nnext", "x\n  y\n"};
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    // One to six pieces for each text, so none of the random ones is empty; the fixed list
    // supplies that case.
    const int parts = static_cast<int>(random() % 6) + 1;
    for (int p = 0; p < parts; ++p) text += alphabet[random() % alphabet.size()];
    texts.push_back(text);
  }
  for (const auto& text : texts) {
    // Prints control characters in escaped form, which makes a failing text readable in the log.
    SCOPED_TRACE(::testing::PrintToString(text));
    FrontmatterDisk f = sample_front_matter();
    f.description = text;
    // Works only because render_markdown writes the revision it is given; render_document would
    // put a computed one in its place.
    f.revision = text;
    // Puts the same text into a list entry, so that this position is tested as well as a plain
    // field.
    f.source_paths = {text};
    const std::string rendered = render_markdown(f, "");
    // A text holding line breaks and "---" must not end the block early, or the fields after it
    // would be lost.
    const auto block = utils::split_front_matter_block(rendered);
    ASSERT_TRUE(block.has_value()) << rendered;
    auto read = read_frontmatter(block->front_matter);
    ASSERT_TRUE(read.has_value()) << read.error().message() << "\n" << render_markdown(f, "");
    EXPECT_EQ(read->description, text);
    EXPECT_EQ(read->revision, text);
    EXPECT_EQ(read->source_paths, std::vector<std::string>{text});
    // A second, general parser shows that the output is valid YAML and not merely something our
    // own reader accepts.
    auto general = read_frontmatter_with_yaml_cpp(block->front_matter);
    ASSERT_TRUE(general.has_value()) << general.error().message();
    EXPECT_EQ(general->description, text);
    EXPECT_EQ(general->revision, text);
  }
}

}  // namespace
}  // namespace qz::documentation
