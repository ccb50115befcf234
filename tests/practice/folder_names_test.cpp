// The folder-name and case-number rules, as tables of typed input.

#include <gtest/gtest.h>

#include <string>

#include "practice/folder_names.hpp"

namespace qz::practice {
namespace {

// Feeds typed names and numbers to the rules that turn them into folder names and checks the exact
// result or message. sanitize_folder_name cleans a client name or refuses it. Case numbers go
// through validate_case_number, whose strictness depends on the locale, while case_number_slug
// makes the folder form and does no validation.
TEST(SanitizeFolderName, KeepsLettersAndDropsWhatFoldersCannotHold) {
  struct Case {
    std::string input;
    std::string expected;  // the folder name, or the failure text
  };
  // Removing end dots can uncover a space, which is trimmed but not followed by another round:
  // "Name. ." ends as "Name.", and ". ." ends as a single dot, which is refused. Reserved names
  // match in either case and up to the dot, so Con.txt fails, but com10 and LPT0 pass.
  const Case cases[] = {
      {"a/b:c", "abc"},
      {"  Alfa Trans SRL.  ", "Alfa Trans SRL"},
      {"Tab\there", "Tabhere"},
      {"Name. .", "Name."},
      {"Șantier Nord", "Șantier Nord"},
      {"com10", "com10"},
      {"LPT0", "LPT0"},
      {"...", "Name is empty after removing invalid characters."},
      {"???", "Name is empty after removing invalid characters."},
      {". .", "Name is not a valid folder name."},
      {"..", "Name is empty after removing invalid characters."},
      // A leading dot is a name like any other: the vault's fiche lists it.
      {".hidden client", ".hidden client"},
      {"con", "'con' is a reserved name on this system."},
      {"Con.txt", "'Con.txt' is a reserved name on this system."},
      {"LPT9.x", "'LPT9.x' is a reserved name on this system."},
  };
  for (const auto& c : cases) {
    auto got = sanitize_folder_name(c.input);
    EXPECT_EQ(got.has_value() ? *got : got.error(), c.expected) << c.input;
  }
}

TEST(CaseNumbers, RomanianFormAndSlugs) {
  EXPECT_TRUE(validate_case_number(" 12345/3/2026 ", PracticeLocale::kRomanian).has_value());
  // These fail on a two-digit year, a fourth group, an empty middle group and the wrong separator.
  for (const char* bad : {"12345/3/26", "12345/3/2026/a1", "12345//2026", "12345-3-2026"}) {
    auto refused = validate_case_number(bad, PracticeLocale::kRomanian);
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_EQ(refused.error(),
              "Invalid Romanian case number '" + std::string(bad) + "'. Expected format like 12345/3/2026.");
  }
  EXPECT_TRUE(validate_case_number("3 O 123/24", PracticeLocale::kGerman).has_value());
  EXPECT_EQ(validate_case_number("   ", PracticeLocale::kGeneric).error(), "Case number cannot be empty.");

  EXPECT_EQ(case_number_slug("12345/3/2026"), "12345-3-2026");
  // A run of spaces, hyphens and slashes becomes one hyphen, and none is left at the ends.
  EXPECT_EQ(case_number_slug("  A -- B / 7 "), "A-B-7");
  // Separators alone give an empty slug, so a caller must not take the result as a usable folder
  // name unchecked.
  EXPECT_EQ(case_number_slug("///"), "");
  EXPECT_EQ(case_number_slug("x.y"), "x.y");

  EXPECT_EQ(parse_practice_locale("ro-ro").error(), "Unknown practice locale 'ro-ro'. Expected ro-RO, de-DE, or generic.");
}

}  // namespace
}  // namespace qz::practice
