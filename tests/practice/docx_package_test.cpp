// DOCX packages read into parts and written back, on real files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "practice/docx_package.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::practice {
namespace {

// Writes DOCX packages from lists of parts, reads them back and compares names, bytes and the
// stored flag. The same writer also builds the minimal text document, whose parts are checked for
// their order and for the references between them. Since a reader and writer could share one
// mistake, unzip, Python's zipfile and xmllint judge the output too. names_of reduces parts to
// their names in package order, without sorting, because the order itself is under test.
std::vector<std::string> names_of(const std::vector<DocxPart>& parts) {
  std::vector<std::string> names;
  for (const auto& part : parts) names.push_back(part.name);
  return names;
}

TEST(DocxPackage, PartsRoundTripKeepingOrderContentAndStoredness) {
  qz::testing::ScopedTempDir temp;
  // Neither parent folder exists yet, so the writer has to create both.
  const auto path = temp.path() / "new" / "folder" / "x.docx";
  const std::vector<DocxPart> parts{
      {.name = "word/document.xml", .data = "<w:t>{{a}}</w:t>", .stored = false},
      {.name = "media/image.bin", .data = std::string("\0\1\2", 3), .stored = true},
      {.name = "empty.xml", .data = "", .stored = false},
  };
  ASSERT_TRUE(write_docx_document(path, parts).has_value());
  auto read = read_docx_parts(path);
  ASSERT_TRUE(read.has_value()) << read.error();
  // Stops the test when the lists differ, so the loop below can index both with the same i.
  ASSERT_EQ(names_of(*read), names_of(parts));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ((*read)[i].data, parts[i].data) << parts[i].name;
    EXPECT_EQ((*read)[i].stored, parts[i].stored) << parts[i].name;
  }

  // Replacing an existing package leaves no temporary beside it.
  ASSERT_TRUE(write_docx_document(path, {parts[0]}).has_value());
  auto replaced = read_docx_parts(path);
  ASSERT_TRUE(replaced.has_value()) << replaced.error();
  EXPECT_EQ(names_of(*replaced), std::vector<std::string>{"word/document.xml"});
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(path.parent_path())) ++entries;
  // The single entry is x.docx itself. A leftover temporary file would raise the count to 2.
  EXPECT_EQ(entries, 1u);

  // An empty list of parts still makes a readable archive, not an error.
  ASSERT_TRUE(write_docx_document(path, {}).has_value());
  auto empty = read_docx_parts(path);
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE(empty->empty());
}

TEST(DocxPackage, FailuresNameTheirStep) {
  qz::testing::ScopedTempDir temp;
  const auto missing = temp.path() / "missing.docx";
  // A missing file fails while opening. The plain text file below opens and then fails as a
  // package, so the two messages tell the causes apart.
  EXPECT_TRUE(read_docx_parts(missing).error().starts_with("Failed to open " + missing.string() + ": "));
  const auto text = temp.path() / "notes.docx";
  std::ofstream(text) << "plain text, not a package";
  EXPECT_TRUE(read_docx_parts(text).error().starts_with("Failed to read docx " + text.string() + ": "));
}

TEST(DocxPackage, TextParts) {
  // Headers and footers count with or without a number, and a backslash is accepted as the
  // separator.
  for (const char* name : {"word/document.xml", "word/header.xml", "word/header1.xml", "word/footer7.xml",
                           "word\\footer2.xml"}) {
    EXPECT_TRUE(is_docx_text_part(name)) << name;
  }
  // The match is case-sensitive and tied to the word folder itself, so a document.xml one level
  // deeper does not count, nor does a header name with another extension.
  for (const char* name : {"WORD/document.xml", "Word/document.xml", "word/footnotes.xml", "word/endnotes.xml",
                           "word/comments.xml", "word/glossary/document.xml", "word/header1.rels"}) {
    EXPECT_FALSE(is_docx_text_part(name)) << name;
  }
}

// The package a word processor opens: the relationship parts beside the
// content types, the document and the header it references.
TEST(DocxPackage, TheMinimalPackageHasItsPartsInOrder) {
  qz::testing::ScopedTempDir temp;
  const auto path = temp.path() / "t.docx";
  ASSERT_TRUE(write_text_docx(path, "A\nB").has_value());
  auto parts = read_docx_parts(path).value();
  ASSERT_EQ(names_of(parts), (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/document.xml",
                                                        "word/_rels/document.xml.rels", "word/header1.xml"}));
  // The bound i + 1 < size covers all parts but the last, and does not wrap round on an empty list
  // as size - 1 would. The header, written last, is the one stored part.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) EXPECT_FALSE(parts[i].stored) << parts[i].name;
  EXPECT_TRUE(parts.back().stored);
  // The line break stays inside one run: the text is not split into paragraphs.
  EXPECT_NE(parts[2].data.find("\n    <w:p><w:r><w:t>A\nB</w:t></w:r></w:p>\n"), std::string::npos) << parts[2].data;
  // The document refers to its header by rId1, and the relationships part names header1.xml as a
  // target. If one of them changes alone, the header is lost.
  EXPECT_NE(parts[2].data.find(R"(<w:headerReference w:type="default" r:id="rId1"/>)"), std::string::npos);
  EXPECT_NE(parts[3].data.find(R"(Target="header1.xml")"), std::string::npos);
  EXPECT_NE(parts[4].data.find("<w:t>{{date}}</w:t>"), std::string::npos);
  for (const auto& part : parts) EXPECT_FALSE(part.data.ends_with("\n")) << part.name;
}

// Outside readers accept what the writer makes: two ZIP checkers, and an XML
// parser on every part; a non-ASCII name is flagged as UTF-8.
TEST(DocxPackage, OutsideToolsAcceptTheWrittenPackage) {
  qz::testing::ScopedTempDir temp;
  const auto path = temp.path() / "ședință.docx";
  // Both the archive's file name and its text contain non-ASCII letters, so the tools meet them in
  // the path and in the XML.
  ASSERT_TRUE(write_text_docx(path, "Notă").has_value());
  const std::string quoted = "'" + path.string() + "'";
  EXPECT_EQ(std::system(("unzip -tq " + quoted + " >/dev/null").c_str()), 0);
  EXPECT_EQ(std::system(("python3 -m zipfile -t " + quoted + " >/dev/null").c_str()), 0);
  const auto extracted = temp.path() / "parts";
  const auto written = read_docx_parts(path).value();
  for (const auto& part : written) {
    const auto file = extracted / part.name;
    // Part names contain slashes, so the folders must exist before the file is opened.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << part.data;
    EXPECT_EQ(std::system(("xmllint --noout '" + file.string() + "'").c_str()), 0) << part.name;
  }

  auto parts = written;
  // Adds a non-ASCII name inside the archive. Without one, the flag check below would pass over an
  // empty selection.
  parts.push_back({.name = "word/média.xml", .data = "<a/>", .stored = false});
  ASSERT_TRUE(write_docx_document(path, parts).has_value());
  // The script holds single quotes and no double ones, since the shell receives it in double
  // quotes. It also looks the name up after decoding, so a set flag alone is not enough.
  const std::string flags =
      "import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
      "sys.exit(0 if all(i.flag_bits & 0x800 for i in z.infolist() if not i.filename.isascii()) "
      "and 'word/média.xml' in z.namelist() else 1)";
  EXPECT_EQ(std::system(("python3 -c \"" + flags + "\" " + quoted).c_str()), 0);
}

}  // namespace
}  // namespace qz::practice
