// The catalog as shipped, how a catalog folder is read, and the remediation
// records inside its entries.

#include "preflight/catalog.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::preflight {
namespace {

using ::testing::HasSubstr;

// Without QZ_SOURCE_DIR the path is relative to the working directory, so the test must then be
// started from the source root.
std::filesystem::path shipped_catalog() {
  const char* source = std::getenv("QZ_SOURCE_DIR");
  return std::filesystem::path(source != nullptr ? source : ".") / "resources" / "catalog";
}

// The remediation comes last, so a caller's text becomes the content of that key. It must be
// indented by two spaces and end with a newline; text appended after the result then starts a new
// top-level key, which the duplicate field check relies on.
std::string entry(std::string_view ref, std::string_view remediation = "  kind: external_only\n") {
  return "schema_version: 1\ncatalog_ref: " + std::string(ref) +
         "\ndisplay_name: X\nservice:\n  name: S\nverification_recipe:\n  kind: secret_present\n  key: k\n"
         "remediation:\n" +
         std::string(remediation);
}

TEST(ShippedCatalog, HoldsTheThirteenReferencesWithSafeRecipes) {
  auto catalog = read_catalog_dir(shipped_catalog());
  ASSERT_TRUE(catalog.has_value()) << catalog.error();
  for (const char* ref :
       {"anthropic.api_key", "openai.api_key", "gemini.api_key", "openrouter.api_key", "supabase.anon_key",
        "stripe.api_key.secret", "stripe.webhook.signing_secret", "resend.api_key", "google_oauth.client_id",
        "system.node.20", "system.pnpm", "system.git", "system.docker"}) {
    // Adds the reference to any failure inside the loop, which would otherwise not say which entry
    // broke.
    SCOPED_TRACE(ref);
    // Ends the test when the reference is absent, so at() below is reached only with a key that
    // exists.
    ASSERT_TRUE(catalog->contains(ref));
    const CatalogEntry& found = catalog->at(ref);
    // System tools must be checked by a command. Other entries may use any recipe, and only a
    // probe among them is held to https.
    if (std::string_view(ref).starts_with("system.")) {
      EXPECT_TRUE(std::holds_alternative<ShellCommandCheck>(found.verification_recipe));
    } else if (const auto* probe = std::get_if<ApiProbeCheck>(&found.verification_recipe)) {
      EXPECT_TRUE(probe->url.starts_with("https://")) << probe->url;
    }
    // An installer is an argument vector, never a shell line.
    if (const auto* automated = std::get_if<AutomatedRemediation>(&found.remediation)) {
      EXPECT_NE(automated->command, "sh");
      EXPECT_NE(automated->command, "bash");
    }
  }
  EXPECT_EQ(std::get<ShellCommandCheck>(catalog->at("system.git").verification_recipe).command, "git --version");
  // The pattern takes two-digit majors from 20 to 99: "v20.1.0" matches, "v18.0.0" does not, and
  // "v100.0.0" fails because a dot must follow the second digit.
  EXPECT_EQ(std::get<ShellCommandCheck>(catalog->at("system.node.20").verification_recipe).success_when,
            "stdout matches ^v(2[0-9]|[3-9][0-9])\\.");
  EXPECT_EQ(std::get<AutomatedRemediation>(catalog->at("system.pnpm").remediation).args,
            (std::vector<std::string>{"install", "-g", "pnpm"}));
  EXPECT_TRUE(std::holds_alternative<GuidedStepsRemediation>(catalog->at("system.docker").remediation));
}

TEST(CatalogFolder, ReadsEntriesByExtensionAndFailsWhole) {
  qz::testing::ScopedTempDir dir;
  const auto catalog_dir = dir.path() / "catalog";
  // A folder that does not exist is an error, while an existing empty one below reads as an empty
  // catalog.
  EXPECT_EQ(read_catalog_dir(catalog_dir).error(), "catalog directory not found: " + catalog_dir.string());
  std::filesystem::create_directories(catalog_dir);
  EXPECT_TRUE(read_catalog_dir(catalog_dir).value().empty());

  // Both files carry the same reference with different remediations, so the one that survives
  // shows which folder was read last. They also cover both accepted extensions.
  qz::testing::write_text_file(catalog_dir / "services" / "git.yml", entry("system.git"));
  qz::testing::write_text_file(catalog_dir / "system" / "git.yaml",
                               entry("system.git", "  kind: automated\n  command: npm\n"));
  for (const char* skipped : {"a.YAML", "a.yaml.bak", ".yaml", "README.md"}) {
    // The content is broken YAML on purpose: reading any of these files would fail the whole
    // catalog, so the success below proves they were skipped. The extension match respects case,
    // and ".yaml" alone is a name without an extension.
    qz::testing::write_text_file(catalog_dir / "services" / skipped, "not: [valid");
  }
  auto catalog = read_catalog_dir(catalog_dir);
  ASSERT_TRUE(catalog.has_value()) << catalog.error();
  ASSERT_EQ(catalog->size(), 1U);
  // The system folder is read last and wins.
  EXPECT_TRUE(std::holds_alternative<AutomatedRemediation>(catalog->at("system.git").remediation));
  // The file has the bare number 1, which is kept as text.
  EXPECT_EQ(catalog->at("system.git").schema_version, "1");
  // The entry names no trust tier, so this is the default.
  EXPECT_EQ(catalog->at("system.git").service.trust_tier, TrustTier::kCurated);

  // One empty file is enough to lose the git entries that read well a moment ago; the result is an
  // error and not a partial catalog.
  qz::testing::write_text_file(catalog_dir / "services" / "bad.yaml", "");
  EXPECT_EQ(read_catalog_dir(catalog_dir).error(),
            "yaml parse error in " + (catalog_dir / "services" / "bad.yaml").string() + ": EOF while parsing a value");
}

TEST(CatalogEntryReader, RemediationsAndTheirRefusals) {
  struct Case {
    std::string remediation;
    std::string failure;  // empty: reads
  };
  // An unknown kind reads without its fields being checked, and kinds respect case: "Automated"
  // passes even with the number 42 as its command. In the sequence form, "invalid length" gives
  // the zero-based position, after the tag, of the first absent field without a default. For
  // [automated] position 0 has a default, so the command at 1 is reported; for [automated, 2, npm]
  // the arguments have one, so the success message at 3 is. With too many values it is their
  // count, as in 5 against 4.
  const std::vector<Case> cases = {
      {"  kind: automated\n  estimated_minutes: 2.5\n  command: npm\n", "invalid type: floating point `2.5`"},
      {"  kind: automated\n  estimated_minutes: -1\n  command: npm\n", "invalid value: integer `-1`"},
      {"  kind: automated\n  args: null\n  command: npm\n", "invalid type: unit value, expected a sequence"},
      {"  kind: automated\n  args: [a, 7]\n  command: npm\n", "invalid type: integer `7`"},
      {"  kind: automated\n  args: [a, \"7\"]\n  command: npm\n", ""},
      {"  kind: guided_steps\n", "missing field `steps`"},
      {"  kind: guided_steps\n  steps: []\n", ""},
      {"  kind: guided_steps\n  steps:\n    - body: b\n", "missing field `id`"},
      {"  kind: guided_steps\n  steps:\n    - id: 1\n      title: t\n      action: {kind: open_url}\n",
       "missing field `url`"},
      {"  kind: guided_steps\n  steps:\n    - id: 1\n      title: t\n      action: {kind: wave, url: 1}\n", ""},
      {"  command: npm\n", "missing field `kind`"},
      {"  kind: Automated\n  command: 42\n", ""},
      // The sequence form: the tag, then the fields in declared order; only a
      // field with a default may be left out at its end.
      {"  []\n", "missing field `kind`"},
      {"  [automated, 2, npm, [i], null]\n", ""},
      {"  [automated]\n", "invalid length 1, expected struct variant Remediation::Automated with 4 elements"},
      {"  [automated, 2, npm]\n", "invalid length 3, expected struct variant Remediation::Automated with 4 elements"},
      {"  [automated, 2, npm, [], null, x]\n", "invalid length 5, expected 4 elements in sequence"},
      {"  [guided_steps, 2]\n", "invalid length 1, expected struct variant Remediation::GuidedSteps with 2 elements"},
      {"  [external_only]\n", "invalid length 0, expected struct variant Remediation::ExternalOnly with 1 element"},
      {"  [external_only, null]\n", ""},
      {"  [wave, x]\n", ""},
      {"  [guided_steps, 2, [{id: 1, title: t, action: [open_url]}]]\n",
       "invalid length 0, expected struct variant StepAction::OpenUrl with 2 elements"},
      {"  [guided_steps, 2, [{id: 1, title: t, action: [manual_confirm]}]]\n",
       "invalid length 0, expected struct variant StepAction::ManualConfirm with 1 element"},
      {"  [guided_steps, 2, [{id: 1, title: t, action: [paste_and_verify, x]}]]\n", ""},
  };
  for (const auto& c : cases) {
    auto read = parse_catalog_entry(entry("a.b", c.remediation));
    if (c.failure.empty()) {
      // The streamed text is evaluated only when the check fails, so error() is not called on an
      // entry that was read.
      EXPECT_TRUE(read.has_value()) << c.remediation << read.error();
    } else {
      ASSERT_FALSE(read.has_value()) << c.remediation;
      // Only part of the message is compared, so the text around it is free to change.
      EXPECT_THAT(read.error(), HasSubstr(c.failure)) << c.remediation;
    }
  }
  // Checks where each value lands, which the table does not: minutes, command, arguments, success
  // message. The quoted "7" stays text, whereas a bare 7 among the arguments is refused.
  auto positional = parse_catalog_entry(entry("a.b", "  [automated, 2, npm, [i, \"7\"], done]\n"));
  ASSERT_TRUE(positional.has_value()) << positional.error();
  EXPECT_EQ(std::get<AutomatedRemediation>(positional->remediation),
            (AutomatedRemediation{
                .estimated_minutes = 2, .command = "npm", .args = {"i", "7"}, .success_message = "done"}));
  auto guided =
      parse_catalog_entry(entry("a.b", "  [guided_steps, 4, [{id: 1, title: t, action: [open_url, u, null]}]]\n"));
  ASSERT_TRUE(guided.has_value()) << guided.error();
  // The null in the last place reads as no label, the same as std::nullopt.
  EXPECT_EQ(std::get<GuidedStepsRemediation>(guided->remediation).steps.at(0).action,
            std::optional<StepAction>(OpenUrlAction{.url = "u", .label = std::nullopt}));
  // entry() already has a service, so the appended one repeats a top-level key and is refused
  // instead of overriding the first.
  EXPECT_THAT(parse_catalog_entry(entry("a.b") + "service:\n  name: T\n").error(),
              HasSubstr("duplicate field `service`"));
  // This text also lacks display_name, but the bad tier is reported: a wrong value stops the
  // reading before absent fields are looked for.
  EXPECT_THAT(
      parse_catalog_entry("schema_version: 1\ncatalog_ref: a\nservice:\n  name: s\n  trust_tier: verified\n").error(),
      HasSubstr("unknown variant `verified`, expected `curated`, `community`, `ai_generated`, "
                "`ai_generated_verified`"));
  EXPECT_THAT(parse_catalog_entry("schema_version: 1\ncatalog_ref: a\n").error(),
              HasSubstr("missing field `display_name`"));
}

}  // namespace
}  // namespace qz::preflight
