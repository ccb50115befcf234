// Template names, and adding, listing and deleting a cabinet's templates.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "practice/cabinet_operations.hpp"
#include "practice/templates.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::practice {
namespace {

// A case does not say whether its second column is a cleaned name or an error message, because
// both outcomes are compared with the same string. The extension check ignores case, so
// "Offer.DOCX" stays as it is, while "offer.doc" gains a second extension. A trailing "/" or "/."
// is dropped, yet a leading "./" makes the name invalid.
TEST(TemplateNames, OneComponentCleanedAndGivenTheDocxExtension) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"Offer", "Offer.docx"},
      {"Offer.DOCX", "Offer.DOCX"},
      {"offer.doc", "offer.doc.docx"},
      {"a/", "a.docx"},
      {"a/.", "a.docx"},
      {"   ", "Template name cannot be empty."},
      {"a/b", "Invalid template name."},
      {"\\a", "Invalid template name."},
      {"C:a", "Invalid template name."},
      {"./a", "Invalid template name."},
      // A leading "//" is a root here, not a share; a share prefix is made of
      // backslashes, a server and a share.
      {"//a", "Invalid template name."},
      {"//a/b", "Invalid template name."},
      {"\\\\a", "Invalid template name."},
      {"\\\\srv\\share", "srvshare.docx"},
      {"CON", "'CON' is a reserved name on this system."},
  };
  for (const auto& c : cases) {
    auto got = validate_template_name(c.input);
    EXPECT_EQ(got.has_value() ? *got : got.error(), c.expected) << c.input;
  }
}

TEST(Templates, AddListAndDelete) {
  qz::testing::ScopedTempDir temp;
  const auto source = temp.path() / "source.bin";
  // The unnamed stream closes at the end of this statement, so the byte is on disk before the file
  // is used as a source.
  std::ofstream(source) << "x";
  const std::string root = create_cabinet(temp.path().string(), "C", "generic").value().root;
  ASSERT_TRUE(add_template(root, source.string(), "Offer").has_value());
  // The clash is found on the finished file name: "Offer" has already become "Offer.docx", which
  // is the name the message quotes.
  EXPECT_EQ(add_template(root, source.string(), "Offer").error(), "A template named 'Offer.docx' already exists.");
  // The cabinet's root exists but is a directory, so existence alone does not make a source
  // acceptable.
  EXPECT_EQ(add_template(root, root, "x").error(), "Template source is not a file: " + root);
  const std::filesystem::path folder = std::filesystem::path(root) / "_templates";
  for (const char* name : {"B.docx", "a.docx", ".hidden.docx", "readme.txt"}) std::ofstream(folder / name) << "x";
  // A directory with a .docx name must not be listed either.
  std::filesystem::create_directories(folder / "old.docx");

  auto listed = list_templates(root);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  std::vector<std::string> names;
  for (const auto& t : *listed) names.push_back(t.name);
  // Six of the nine names came with the new cabinet; the test added a, B and Offer. Sorting
  // ignores case, or "B.docx" would come before "a.docx".
  EXPECT_EQ(names, (std::vector<std::string>{"a.docx", "adjournment.docx", "B.docx", "claim.docx",
                                             "closing-submissions.docx", "engagement-letter.docx", "notice.docx",
                                             "Offer.docx", "response.docx"}));

  EXPECT_EQ(delete_template(root, "x").error(), "Template 'x' was not found.");
  // Deleting accepts the name without its extension, as adding does.
  ASSERT_TRUE(delete_template(root, "Offer").has_value());
  EXPECT_FALSE(std::filesystem::exists(folder / "Offer.docx"));
}

}  // namespace
}  // namespace qz::practice
