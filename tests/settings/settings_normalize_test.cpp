/*
 * Checks the clean-up rules for settings values, the keys by which paths are compared, the full
 * text of a recall seed report and the replacing of a JSON file on disk. The normalizers are
 * called directly with raw values and their results compared. The path and file tests work in a
 * temporary folder, because links, missing folders and failed writes only show on a real file
 * system.
 */
#include "settings/settings_normalize.hpp"

#include <gtest/gtest.h>

#include "core/json/codec.hpp"
#include "settings/json_file.hpp"
#include "settings/recall_seed_report.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::settings {
namespace {

TEST(SettingsNormalize, Language) {
  // Blanks are trimmed, the no-break and ideographic spaces included, and case is folded before
  // the lookup. A code with a region, such as "EN-us", does not match its base language and falls
  // back to "system" like any unknown or empty value.
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {" DE ", "de"}, {"\u00a0ro\u3000", "ro"}, {"en", "en"}, {"fr", "system"}, {"EN-us", "system"}, {"", "system"}}) {
    SCOPED_TRACE(in);
    EXPECT_EQ(normalize_language(in), out);
  }
}

TEST(SettingsNormalize, ProjectContext) {
  ProjectContextConfig config;
  // The first three numbers lie outside their ranges and are moved to the nearest bound: 0 rises
  // to 2000, 99999 drops to 50000 and 500 rises to 1000. The token limit is in range and stays.
  config.automatic_context_budget_chars = 0;
  config.combined_context_budget_chars = 99999;
  config.tool_context_budget_chars = 500;
  config.ai_daily_token_limit = 4096;
  config.ai_provider = "  OpenAI ";
  config.ai_model = "gpt-5.5";
  ProjectContextConfig off = normalize_project_context_settings(config);
  EXPECT_EQ(off.automatic_context_budget_chars, 2000u);
  EXPECT_EQ(off.combined_context_budget_chars, 50000u);
  EXPECT_EQ(off.tool_context_budget_chars, 1000u);
  EXPECT_EQ(off.ai_daily_token_limit, 4096u);
  EXPECT_EQ(off.ai_provider, "  OpenAI ");  // untouched while enrichment is off

  config.ai_enrichment_enabled = true;
  EXPECT_EQ(normalize_project_context_settings(config).ai_provider, "openai");
  EXPECT_EQ(normalize_project_context_settings(config).ai_model, "gpt-5.5");
  // The model is judged together with the provider: under the present one this name is replaced,
  // while under the fallback that an unknown provider gets below, the same name is kept.
  config.ai_model = "claude-opus-4-8";
  EXPECT_EQ(normalize_project_context_settings(config).ai_model, "gpt-5.4-mini");
  config.ai_provider = "somebody";
  EXPECT_EQ(normalize_project_context_settings(config).ai_provider, "anthropic");
  EXPECT_EQ(normalize_project_context_settings(config).ai_model, "claude-opus-4-8");
}

TEST(SettingsNormalize, PathsAndTexts) {
  // One folder however it is spelled; a case or backslash variant is another.
  const testing::ScopedTempDir temp;
  const std::string base = temp.path().string();
  std::filesystem::create_directories(temp.path() / "trees");
  std::filesystem::create_directory_symlink(temp.path() / "trees", temp.path() / "link");
  for (const std::string& same : {base + "/trees/", base + "/link", base + "//trees", base + "/./x/../trees"}) {
    SCOPED_TRACE(same);
    EXPECT_EQ(path_comparison_key(same), path_comparison_key(base + "/trees"));
  }
  // Neither folder exists, so the key cannot depend on the path being there.
  EXPECT_EQ(path_comparison_key(base + "/new/"), path_comparison_key(base + "/new"));
  EXPECT_NE(path_comparison_key("/srv/Trees"), path_comparison_key("/srv/trees"));
  EXPECT_NE(path_comparison_key("/srv/a\\b"), path_comparison_key("/srv/a/b"));
  EXPECT_EQ(path_comparison_key("///"), "");
  EXPECT_EQ(trim_optional_text(std::string("   ")), std::nullopt);
  EXPECT_EQ(trim_optional_text(std::string(" /a ")), "/a");
  EXPECT_EQ(trim_optional_text(std::nullopt), std::nullopt);
  // The first four all name the root, which has no parent; the others are not absolute.
  for (const char* root : {"/", "//", "/.", "/..", "", "rel", "./x"}) {
    SCOPED_TRACE(root);
    EXPECT_FALSE(is_absolute_with_parent(root));
  }
  EXPECT_TRUE(is_absolute_with_parent("/srv/x"));
  EXPECT_TRUE(is_absolute_with_parent("/srv/x/"));
}

TEST(RecallSeedReport, WrittenInFull) {
  RecallSeedReport report;
  report.manifest_outcome = "said \"ok\"\n";
  // Ten times the largest 64-bit value plus 5 needs more than 64 bits, so the digits must come out
  // whole, neither wrapped nor rounded.
  report.elapsed_ms = static_cast<Uint128>(std::numeric_limits<std::uint64_t>::max()) * 10 + 5;
  EXPECT_EQ(json::encode_text(report),
            R"({"ingest_existing_memory_files":0,"ingest_adrs":0,"seeded_hotspot_landmines":0,)"
            R"("seeded_cochange_patterns":0,"manifest_outcome":"said \"ok\"\n","notes_indexed":0,)"
            R"("elapsed_ms":184467440737095516155})");
}

TEST(ReplaceJsonFile, WritesIndentedThroughATemporary) {
  testing::ScopedTempDir dir;
  const auto target = dir.path() / "cabinet" / "ignored.json";
  ASSERT_TRUE(replace_json_file(target, std::vector<std::string>{"a", "b"}).has_value());
  EXPECT_EQ(testing::read_text_file(target), "[\n  \"a\",\n  \"b\"\n]");
  // The second text is shorter than the first, so leftovers of the old content would show.
  ASSERT_TRUE(replace_json_file(target, std::vector<std::string>{}).has_value());
  EXPECT_EQ(testing::read_text_file(target), "[]");
  // A single entry in the folder means no temporary was left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);

  // A regular file stands where a folder is needed, so creating the folder fails.
  std::ofstream(dir.path() / "file") << "x";
  auto failed = replace_json_file(dir.path() / "file" / "ignored.json", std::vector<std::string>{});
  ASSERT_FALSE(failed.has_value());
  // Searching backwards from position 0 matches only at the start; the system's own reason after
  // the prefix is left open.
  EXPECT_EQ(failed.error().rfind("Failed to create directory " + (dir.path() / "file").string() + ": ", 0), 0u);

  // A temporary that cannot be made is named as ".<name>.tmp", whatever
  // unique suffix the writer gave it: here the target's path is a few bytes
  // short of the longest a path may be, the temporary's is not.
  auto deep = dir.path();
  while (deep.string().size() < 3850) deep /= std::string(200, 'd');
  // The folder path is 3850 to 4050 bytes long, so the name gets 40 to 240, within the usual 255
  // for one name. With the slash the target has 4091 bytes; the leading dot and ".tmp" alone bring
  // the temporary to 4096, one more than Linux accepts.
  const std::string name(4090 - deep.string().size(), 'n');
  failed = replace_json_file(deep / name, std::vector<std::string>{});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().rfind("Failed to write " + (deep / ("." + name + ".tmp")).string() + ": ", 0), 0u)
      << failed.error();
}

}  // namespace
}  // namespace qz::settings
