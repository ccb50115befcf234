/*
 * Checks how the interface language is picked, first for a single locale tag and then across the
 * saved setting and the environment. Index 0 is English, 1 Romanian and 2 German, and 0 is also
 * the result when no source names one of them. The table cases pass in their own environment
 * lookup, while the last test goes through the real process environment.
 */
#include "lifecycle/ui_locale.hpp"

#include <fstream>
#include <map>

#include "support/scoped_temp_dir.hpp"

namespace qz::lifecycle {
namespace {

TEST(ParseLocaleTag, Tags) {
  struct Case {
    std::string_view tag;
    // Empty means the tag names no supported language, which is not the same as 0 for English.
    std::optional<LocaleIndex> index;
  };
  // Case and outer spaces are ignored and only the language part counts, so " DE-at " is read as
  // de and gives 2. That part must match whole: "deu" is refused, and "_de" has nothing before its
  // separator.
  const Case cases[] = {
      {"en", 0},         {" DE-at ", 2},     {"ro_RO.UTF-8", 1}, {"de@euro", 2}, {"C.UTF-8", std::nullopt},
      {"_de", std::nullopt}, {"", std::nullopt}, {"deu", std::nullopt}, {"fr-FR", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(parse_locale_tag(c.tag), c.index);
  }
}

TEST(UiLocaleIndex, SourcesInOrder) {
  struct Case {
    const char* name;
    std::optional<std::string> settings;  // settings.json text; nullopt: no file
    std::map<std::string, std::string> env;
    LocaleIndex expected;
  };
  // A saved value must be a bare language code, so "ro-RO" is passed over and LANG decides with 2.
  // LANGUAGE is a list tried in order: in "fr:ro" the unsupported fr is skipped and ro gives 1,
  // ahead of a German LANG.
  const Case cases[] = {
      {"saved DE with spaces", R"({"language": "  DE "})", {{"LANG", "ro_RO.UTF-8"}}, 2},
      {"saved RO wins over the environment", R"({"language":"RO"})", {{"LC_ALL", "de_DE.UTF-8"}}, 1},
      {"saved ro-RO is not a saved choice", R"({"language":"ro-RO"})", {{"LANG", "de_DE.UTF-8"}}, 2},
      {"saved number is ignored", R"({"language": 7})", {{"LANG", "de_DE.UTF-8"}}, 2},
      {"saved null is ignored", R"({"language": null})", {{"LANG", "ro"}}, 1},
      {"invalid settings file", "{not json", {{"LANG", "ro"}}, 1},
      {"no settings, LANG German", std::nullopt, {{"LANG", "de_DE.UTF-8"}}, 2},
      {"LANGUAGE fr:ro", std::nullopt, {{"LANGUAGE", "fr:ro"}, {"LANG", "de_DE"}}, 1},
      {"LANGUAGE :ro", std::nullopt, {{"LANGUAGE", ":ro"}}, 1},
      {"LC_ALL before LANG", std::nullopt, {{"LC_ALL", "ro_RO"}, {"LANG", "de_DE"}}, 1},
      {"C locale only", std::nullopt, {{"LANG", "C.UTF-8"}}, 0},
      {"invalid UTF-8 value skipped", std::nullopt, {{"LC_ALL", "de\xFF"}, {"LANG", "ro"}}, 1},
      {"nothing", std::nullopt, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedTempDir dir;
    if (c.settings) std::ofstream(dir.path() / "settings.json") << *c.settings;
    // Answers like the C getenv, with null for an unset name; the returned pointer stays valid
    // because the case outlives the call.
    const auto getenv = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(ui_locale_index_from(dir.path(), getenv), c.expected);
  }
}

// The given data folder's settings are the ones read.
TEST(UiLocaleIndex, ReadsTheGivenDataDirectory) {
  testing::ScopedTempDir dir;
  std::ofstream(dir.path() / "settings.json") << R"({"language":"de"})";
  // The other variables are cleared so the host's locale cannot leak in. LANG is Romanian, so a
  // result of 1 would mean the file was not used.
  testing::ScopedEnv lc_all("LC_ALL", std::nullopt);
  testing::ScopedEnv lc_messages("LC_MESSAGES", std::nullopt);
  testing::ScopedEnv language("LANGUAGE", std::nullopt);
  testing::ScopedEnv lang("LANG", "ro_RO.UTF-8");
  EXPECT_EQ(ui_locale_index(dir.path()), 2);
}

}  // namespace
}  // namespace qz::lifecycle
