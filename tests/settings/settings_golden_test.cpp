#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "settings/settings_document.hpp"
#include "support/text_file.hpp"

namespace qz::settings {
namespace {

std::filesystem::path golden_dir() {
  const char* source = std::getenv("QZ_SOURCE_DIR");
  return std::filesystem::path(source != nullptr ? source : ".") / "tests" / "settings" / "golden";
}

// Compares with a golden file; on a difference the actual text is left in
// the temp folder for review.
void expect_golden(const std::string& actual, const std::string& name) {
  const std::string expected = testing::read_text_file(golden_dir() / name);
  if (actual != expected) {
    std::ofstream(std::filesystem::temp_directory_path() / name, std::ios::binary) << actual;
  }
  EXPECT_EQ(actual, expected) << "actual text written to " << (std::filesystem::temp_directory_path() / name);
}

TEST(SettingsGolden, DefaultDocument) { expect_golden(settings_file_text(default_app_settings()), "defaults.json"); }

// A document using aliases, positional records, unknown keys and every kind
// of value: written in declaration order with the unknown keys last, and
// reading the written file back gives the same record.
TEST(SettingsGolden, PopulatedDocument) {
  auto read = read_app_settings(testing::read_text_file(golden_dir() / "populated_input.json"));
  ASSERT_TRUE(read.has_value()) << read.error();
  const std::string text = settings_file_text(*read);
  expect_golden(text, "populated.json");
  auto again = read_app_settings(text);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, *read);
}

}  // namespace
}  // namespace qz::settings
