// DOCX packages read into parts and written back, on real files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "practice/docx_package.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::practice {
namespace {

std::vector<std::string> names_of(const std::vector<DocxPart>& parts) {
  std::vector<std::string> names;
  for (const auto& part : parts) names.push_back(part.name);
  return names;
}

TEST(DocxPackage, PartsRoundTripKeepingOrderContentAndStoredness) {
  qz::testing::ScopedTempDir temp;
  const auto path = temp.path() / "new" / "folder" / "x.docx";
  const std::vector<DocxPart> parts{
      {.name = "word/document.xml", .data = "<w:t>{{a}}</w:t>", .stored = false},
      {.name = "media/image.bin", .data = std::string("\0\1\2", 3), .stored = true},
      {.name = "empty.xml", .data = "", .stored = false},
  };
  ASSERT_TRUE(write_docx_document(path, parts).has_value());
  auto read = read_docx_parts(path);
  ASSERT_TRUE(read.has_value()) << read.error();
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
  EXPECT_EQ(entries, 1u);

  ASSERT_TRUE(write_docx_document(path, {}).has_value());
  auto empty = read_docx_parts(path);
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE(empty->empty());
}

TEST(DocxPackage, FailuresNameTheirStep) {
  qz::testing::ScopedTempDir temp;
  const auto missing = temp.path() / "missing.docx";
  EXPECT_TRUE(read_docx_parts(missing).error().starts_with("Failed to open " + missing.string() + ": "));
  const auto text = temp.path() / "notes.docx";
  std::ofstream(text) << "plain text, not a package";
  EXPECT_TRUE(read_docx_parts(text).error().starts_with("Failed to read docx " + text.string() + ": "));
}

TEST(DocxPackage, TextParts) {
  for (const char* name : {"word/document.xml", "word/header.xml", "word/header1.xml", "word/footer7.xml",
                           "word\\footer2.xml"}) {
    EXPECT_TRUE(is_docx_text_part(name)) << name;
  }
  for (const char* name : {"WORD/document.xml", "Word/document.xml", "word/footnotes.xml", "word/endnotes.xml",
                           "word/comments.xml", "word/glossary/document.xml", "word/header1.rels"}) {
    EXPECT_FALSE(is_docx_text_part(name)) << name;
  }
}

TEST(DocxPackage, TheMinimalPackageHasItsThreePartsInOrder) {
  qz::testing::ScopedTempDir temp;
  const auto path = temp.path() / "t.docx";
  ASSERT_TRUE(write_text_docx(path, "A\nB").has_value());
  auto parts = read_docx_parts(path).value();
  ASSERT_EQ(names_of(parts),
            (std::vector<std::string>{"[Content_Types].xml", "word/document.xml", "word/header1.xml"}));
  EXPECT_EQ(parts[0].data.size(), 339u);
  EXPECT_EQ(parts[2].data.size(), 187u);
  EXPECT_FALSE(parts[0].stored);
  EXPECT_FALSE(parts[1].stored);
  EXPECT_TRUE(parts[2].stored);
  EXPECT_NE(parts[1].data.find("\n    <w:p><w:r><w:t>A\nB</w:t></w:r></w:p>\n  </w:body>\n</w:document>"),
            std::string::npos)
      << parts[1].data;
  EXPECT_FALSE(parts[1].data.ends_with("\n"));
  EXPECT_NE(parts[2].data.find("<w:t>{{date}}</w:t>"), std::string::npos);
}

}  // namespace
}  // namespace qz::practice
