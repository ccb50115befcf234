// The template catalogue read from a resource folder: the entries in file
// order with all 22 keys, and every fault of the file refusing the whole
// catalogue with its position.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/json/codec.hpp"
#include "scaffold/template_catalogue.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::scaffold {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// The closing brace is left off so that a test can append more fields and then close the object:
// entry plus ,"stars":-1} is one complete entry. Used as it stands it is not valid JSON.
constexpr const char* kMinimalEntry =
    R"({"id":"vite","name":"Vite","description":"d","category":"frontend","tags":["react"],"repo_url":"file:///r",)"
    R"("branch":"main","license":"MIT","install_command":"npm install","dev_command":"npm run dev","icon":"zap",)"
    R"("verified":true,"last_verified":"2026-01-01","scaffold_type":"git-clone")";

class TemplateCatalogueTest : public ::testing::Test {
 protected:
  // Writes the text into the fixture's folder and reads it back through the real loader. The file
  // name is the same each time, so a later call in a test replaces the catalogue of the one
  // before.
  Result<TemplateRegistry, std::string> load(const std::string& text) {
    qz::testing::write_text_file(dir_.path() / kTemplateCatalogueFile, text);
    return load_template_registry(dir_.path());
  }
  // The extra key is unknown to the registry and must not hinder reading. An empty argument gives
  // an empty templates list.
  static std::string catalogue(const std::string& entries) {
    return R"({"version":1,"updated_at":"today","extra":{"x":1},"templates":[)" + entries + "]}";
  }
  qz::testing::ScopedTempDir dir_;
};

TEST_F(TemplateCatalogueTest, EntriesAreWrittenWithEveryKeyInOrder) {
  std::string second(kMinimalEntry);
  // find stops at the first lowercase vite, which is the id; the name is spelled Vite and stays.
  // The second entry thus differs in its id, which keeps the two apart in the lookup below.
  second.replace(second.find("vite"), 4, "cli");
  auto registry = load(catalogue(std::string(kMinimalEntry) + R"(,"stars":null,"unknown":[1]},)" + second +
                                 R"(,"dev_port":5173,"prerequisite_checks":[{"command":"node","label":"Node"},)" +
                                 R"({"command":"pnpm","label":"pnpm","required":false,"install_command":"npm i -g pnpm"}]})"));
  ASSERT_TRUE(registry.has_value()) << registry.error();
  ASSERT_EQ(registry->templates.size(), 2U);
  // Unset keys are written as null instead of being left out, so stars, given as null, and
  // long_description, not given at all, look alike here. The unknown key is dropped.
  EXPECT_EQ(json::encode_text(registry->templates[0]),
            R"({"id":"vite","name":"Vite","description":"d","long_description":null,"category":"frontend",)"
            R"("tags":["react"],"repo_url":"file:///r","branch":"main","stars":null,"license":"MIT",)"
            R"("install_command":"npm install","dev_command":"npm run dev","dev_port":null,"post_clone_cleanup":null,)"
            R"("icon":"zap","verified":true,"last_verified":"2026-01-01","scaffold_type":"git-clone",)"
            R"("cli_command":null,"post_commands":null,"prerequisites":null,"prerequisite_checks":null})");
  const TemplateEntry* cli = find_template(*registry, "cli");
  ASSERT_NE(cli, nullptr);
  EXPECT_EQ(cli->dev_port, 5173);
  // The first check does not say whether it is required and counts as required; the second says
  // false.
  EXPECT_TRUE(cli->prerequisite_checks->at(0).required);
  EXPECT_FALSE(cli->prerequisite_checks->at(1).required);
  // Ids are matched with regard to case, and a miss is a null pointer.
  EXPECT_EQ(find_template(*registry, "Cli"), nullptr);
  EXPECT_TRUE(load(catalogue("")).value().templates.empty());
}

TEST_F(TemplateCatalogueTest, AnyFaultRefusesTheWholeCatalogue) {
  const std::string entry(kMinimalEntry);
  // The first case cuts the entry just before its verified key and puts back the two keys that
  // followed, so verified alone is missing. 65536 is one above the largest 16-bit port, and 1.5 is
  // refused for its type where -1 is refused for its value. The last two show that nothing may
  // stand before or after the document, not even a byte order mark.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {catalogue(entry.substr(0, entry.find(R"(,"verified")")) + R"(,"last_verified":"x","scaffold_type":"cli"})"),
       "missing field `verified`"},
      {catalogue(entry + R"(,"dev_port":65536})"), "invalid value"},
      {catalogue(entry + R"(,"stars":-1})"), "invalid value"},
      {catalogue(entry + R"(,"stars":1.5})"), "invalid type"},
      {catalogue(entry + R"(,"id":"again"})"), "duplicate field `id`"},
      {"\xEF\xBB\xBF" + catalogue(""), "expected value"},
      {catalogue("") + " x", "trailing characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto registry = load(c.text);
    ASSERT_FALSE(registry.has_value());
    EXPECT_THAT(registry.error(), StartsWith("Failed to parse templates.json: "));
    EXPECT_THAT(registry.error(), HasSubstr(c.error));
    // MatchesRegex has to match the whole message, so the position must be its very end.
    EXPECT_THAT(registry.error(), MatchesRegex(".* at line [0-9]+ column [0-9]+"));
  }
  std::filesystem::remove(dir_.path() / kTemplateCatalogueFile);
  EXPECT_EQ(load_template_registry(dir_.path()).error(),
            "Failed to read templates.json: No such file or directory (os error 2)");
  // The loader also takes a folder that could not be resolved, and passes the reason on under a
  // prefix of its own.
  EXPECT_EQ(load_template_registry(fail(std::string("no executable"))).error(),
            "Failed to resolve templates.json: no executable");
}

// The catalogue shipped with the application reads as one.
TEST(ShippedTemplateCatalogue, Parses) {
  auto registry = load_template_registry(std::filesystem::path(QZ_SOURCE_DIR) / "resources");
  ASSERT_TRUE(registry.has_value()) << registry.error();
  EXPECT_FALSE(registry->templates.empty());
}

}  // namespace
}  // namespace qz::scaffold
