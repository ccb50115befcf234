/*
 * Holds the settings document to exact error texts, defaults and written layout. File text goes
 * through read_app_settings, whose errors carry a line and column, while decode_argument parses to
 * a JSON value first and decodes that, so its decoding errors have no position. Two small builders
 * produce inputs that sit on either side of the nesting limit. The later tests feed what
 * settings_file_text and settings_compact_text write back into the decoders, so reader and writer
 * are checked against each other. Error texts are compared whole, so a reworded message or a
 * shifted column fails here.
 */
#include "settings/settings_document.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/codec.hpp"
#include "core/json/parse.hpp"
#include "support/result_matchers.hpp"

namespace qz::settings {
namespace {

using qz::testing::HasError;
using qz::testing::IsOk;

// The update path decodes an already parsed value: same rules, no positions.
Result<AppSettings, std::string> decode_argument(std::string_view text) {
  // Parsing and decoding are separate steps here, so a text that is not JSON fails before any
  // settings rule is looked at. Both kinds of failure are turned into their display text, which
  // lets the table compare plain strings.
  auto value = json::parse(text);
  if (!value.has_value()) return fail(value.error().display());
  auto settings = json::decode<AppSettings>(*value);
  if (!settings.has_value()) return fail(settings.error().display());
  // Moves the record out of the local result, which is not used again, instead of copying all its
  // maps and texts.
  return std::move(*settings);
}

// Gives an object with one unknown key whose value is `levels` arrays, one inside the other. The
// object is itself a level, so 127 arrays make 128 levels. The raw string stops at its closing
// parenthesis and contributes the eight characters before the first bracket, which puts the 127th
// bracket at column 8 + 127 = 135.
std::string nested_unknown(int levels) {
  return R"({"deep":)" + std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']') + "}";
}

// A member naming no field of a list element or map entry, nested `levels`
// arrays deep.
std::string skipped_in_element(std::string_view before, int levels, std::string_view after) {
  // Only the arrays are balanced here: `before` must end right after a key's colon, and `after`
  // must close whatever `before` opened. The levels open in `before` count towards the limit as
  // well, which is why the callers pass 124, 125 or 126 depending on how deep their record sits.
  return std::string(before) + std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']') + std::string(after);
}

struct ErrorCase {
  std::string text;
  std::string file_error;      // read_app_settings
  std::string argument_error;  // the update path ("" when the text does not parse as JSON there)
};

// One table through both decoders: the file reader adds positions, the
// update path has none and words an over-long array its own way.
TEST(SettingsDocument, ErrorsOfBothDecoders) {
  const std::vector<ErrorCase> cases = {
      {R"({"fontSize":14.0})", "invalid type: floating point `14.0`, expected u32 at line 1 column 16",
       "invalid type: floating point `14.0`, expected u32"},
      {R"({"fontSize":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 14",
       "invalid value: integer `-1`, expected u32"},
      {R"({"fontSize":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 22",
       "invalid value: integer `4294967296`, expected u32"},
      {"", "EOF while parsing a value at line 1 column 0", ""},
      {"[]", "invalid type: sequence, expected struct AppSettings at line 1 column 0",
       "invalid type: sequence, expected struct AppSettings"},
      {"null", "invalid type: null, expected struct AppSettings at line 1 column 4",
       "invalid type: null, expected struct AppSettings"},
      {"{}{}", "trailing characters at line 1 column 3", ""},
      {R"({"theme":"a","theme":"b"})", "duplicate field `theme` at line 1 column 20", ""},
      {R"({"theme":"a","theme")", "duplicate field `theme` at line 1 column 20", ""},
      {R"({"theme":"a","theme"})", "duplicate field `theme` at line 1 column 20", ""},
      {"{\"theme\":\"a\",\"theme\"  \n }", "duplicate field `theme` at line 2 column 1", ""},
      {R"({"quickCommands":[{"label":"a","label"}]})", "duplicate field `label` at line 1 column 38", ""},
      {R"({"modelPricing":{"m":{"input":1,"input" }}})", "duplicate field `input` at line 1 column 40", ""},
      {R"({"apiKeys":{},"changelogApiKeys":{}})", "duplicate field `apiKeys` at line 1 column 32",
       "duplicate field `apiKeys`"},
      {R"({"changelogModelPricing":{},"modelPricing":{}})", "duplicate field `modelPricing` at line 1 column 42",
       "duplicate field `modelPricing`"},
      {R"({"theme":null})", "invalid type: null, expected a string at line 1 column 13",
       "invalid type: null, expected a string"},
      {R"({"quickCommands":[["a","b","c"]]})", "trailing characters at line 1 column 28",
       "invalid length 3, expected fewer elements in array"},
      {R"({"quickCommands":[["a"]]})", "invalid length 1, expected struct QuickCommand with 2 elements at line 1 column 23",
       "invalid length 1, expected struct QuickCommand with 2 elements"},
      {R"({"assistantShortcuts":[{"id":"a","name":"b"}]})", "missing field `prompt` at line 1 column 44",
       "missing field `prompt`"},
      {R"({"recall":null})", "invalid type: null, expected struct RecallConfig at line 1 column 14",
       "invalid type: null, expected struct RecallConfig"},
      {R"({"pinnedProjectCodexPolicies":{"/p":{"sandbox":"read-only"}}})",
       "missing field `approval` at line 1 column 59", "missing field `approval`"},
      {R"({"changelogEnabled":1})", "invalid type: integer `1`, expected a boolean at line 1 column 21",
       "invalid type: integer `1`, expected a boolean"},
      // The file is the user's own: a refused string is quoted whole there.
      // An argument comes from outside and is quoted by its head.
      {R"({"fontSize":")" + std::string(400, 'a') + R"("})",
       "invalid type: string \"" + std::string(400, 'a') + "\", expected u32 at line 1 column 414",
       "invalid type: string \"" + std::string(300, 'a') + "…\", expected u32"},
      {R"({"recall":{"mode":")" + std::string(400, 'm') + R"("}})",
       "unknown variant `" + std::string(400, 'm') + "`, expected one of `off`, `suggested`, `enforced` at line 1 column 420",
       "unknown variant `" + std::string(300, 'm') + "…`, expected one of `off`, `suggested`, `enforced`"},
      {nested_unknown(127), "recursion limit exceeded at line 1 column 135", ""},
      {skipped_in_element(R"({"quickCommands":[{"label":"a","command":"b","x":)", 125, "}]}"),
       "recursion limit exceeded at line 1 column 174", ""},
      {skipped_in_element(R"({"modelPricing":{"m":{"input":1,"output":2,"x":)", 125, "}}}"),
       "recursion limit exceeded at line 1 column 172", ""},
      // Every record inside the document places a repeated key just past it.
      {R"({"assistantShortcuts":[{"id":"a","id"}]})", "duplicate field `id` at line 1 column 37", ""},
      {R"({"pinnedProjectCodexPolicies":{"/p":{"sandbox":"read-only","sandbox" }}})",
       "duplicate field `sandbox` at line 1 column 69", ""},
      {R"({"projectRunBuild":{"/p":{"source":"a","source"}}})", "duplicate field `source` at line 1 column 47", ""},
      {R"({"recall":{"enabled":true,"enabled"  }})", "duplicate field `enabled` at line 1 column 37", ""},
      {R"({"duo":{"enabled":true,"enabled"}})", "duplicate field `enabled` at line 1 column 32", ""},
      {R"({"browserProof":{"discoveryAgentId":"a","discoveryAgentId"}})",
       "duplicate field `discoveryAgentId` at line 1 column 58", ""},
      {R"({"opencode":{"selectedModel":null,"selectedModel"}})", "duplicate field `selectedModel` at line 1 column 49",
       ""},
      {R"({"opencode":{"providers":[{"id":"a","id"}]}})", "duplicate field `id` at line 1 column 40", ""},
      {R"({"grok":{"selectedModel":null,"selectedModel" }})", "duplicate field `selectedModel` at line 1 column 46",
       ""},
      {R"({"remote":{"enabled":true,"enabled"}})", "duplicate field `enabled` at line 1 column 35", ""},
      {R"({"remote":{"admittedProjects":[{"projectId":"a","projectId"}]}})",
       "duplicate field `projectId` at line 1 column 59", ""},
      {R"({"projectContext":{"aiModel":"","aiModel"}})", "duplicate field `aiModel` at line 1 column 41", ""},
      // What the unknown keys of these records hold opens levels too: each
      // reaches the 128th.
      {skipped_in_element(R"({"assistantShortcuts":[{"id":"a","name":"b","prompt":"c","x":)", 125, "}]}"),
       "recursion limit exceeded at line 1 column 186", ""},
      {skipped_in_element(R"({"pinnedProjectCodexPolicies":{"/p":{"sandbox":"read-only","approval":"never","x":)", 125,
                          "}}}"),
       "recursion limit exceeded at line 1 column 207", ""},
      {skipped_in_element(R"({"projectRunBuild":{"/p":{"x":)", 125, "}}}"),
       "recursion limit exceeded at line 1 column 155", ""},
      {skipped_in_element(R"({"opencode":{"x":)", 126, "}}"), "recursion limit exceeded at line 1 column 143", ""},
      {skipped_in_element(R"({"opencode":{"providers":[{"id":"a","kind":"b","enabled":true,"x":)", 124, "}]}}"),
       "recursion limit exceeded at line 1 column 190", ""},
      {skipped_in_element(R"({"grok":{"x":)", 126, "}}"), "recursion limit exceeded at line 1 column 139", ""},
      {skipped_in_element(R"({"recall":{"x":)", 126, "}}"), "recursion limit exceeded at line 1 column 141", ""},
      {skipped_in_element(R"({"duo":{"x":)", 126, "}}"), "recursion limit exceeded at line 1 column 138", ""},
      {skipped_in_element(R"({"browserProof":{"x":)", 126, "}}"), "recursion limit exceeded at line 1 column 147", ""},
      {skipped_in_element(R"({"projectContext":{"x":)", 126, "}}"), "recursion limit exceeded at line 1 column 149",
       ""},
      {skipped_in_element(R"({"remote":{"x":)", 126, "}}"), "recursion limit exceeded at line 1 column 141", ""},
      {skipped_in_element(R"({"remote":{"admittedProjects":[{"projectId":"a","x":)", 124, "}]}}"),
       "recursion limit exceeded at line 1 column 176", ""},
  };
  // The checks inside do not stop the test, so one run shows every row that fails.
  for (const ErrorCase& c : cases) {
    // Adds the input to a failure message, since the rows have no names of their own.
    SCOPED_TRACE(c.text);
    EXPECT_THAT(read_app_settings(c.text), HasError(c.file_error));
    // A row with an empty text checks the file reader only and makes no statement about the update
    // path.
    if (!c.argument_error.empty()) {
      EXPECT_THAT(decode_argument(c.text), HasError(c.argument_error));
    }
  }
  // The accepted side of the limit: one object and 126 arrays are 127 levels, one fewer than the
  // refused row in the table. Without these checks a limit set too low would go unnoticed.
  EXPECT_THAT(read_app_settings(nested_unknown(126)), IsOk());
  // Three levels are open before the arrays start, the document, the list and the element, so 3 +
  // 124 = 127 still passes where 125 arrays fail.
  EXPECT_THAT(read_app_settings(skipped_in_element(R"({"quickCommands":[{"label":"a","command":"b","x":)", 124, "}]}")),
              IsOk());
  EXPECT_THAT(read_app_settings(skipped_in_element(R"({"assistantShortcuts":[{"id":"a","name":"b","prompt":"c","x":)",
                                                  124, "}]}")),
              IsOk());
  // A section directly in the document opens only two levels, so it has room for one array more
  // than a list element: 2 + 125 = 127.
  EXPECT_THAT(read_app_settings(skipped_in_element(R"({"recall":{"x":)", 125, "}}")), IsOk());
}

// An empty object gives every default; defaults are built only for absent
// keys, so present empty containers stay empty.
TEST(SettingsDocument, DefaultsAndPresentEmptyValues) {
  auto empty = read_app_settings("{}");
  ASSERT_THAT(empty, IsOk());
  EXPECT_EQ(*empty, AppSettings{});
  // These sizes pin the built-in defaults, so adding or removing a default entry means changing
  // the number here too. The prompt's size is in bytes, not characters.
  EXPECT_EQ(empty->quick_commands.size(), 4u);
  EXPECT_EQ(empty->model_pricing.size(), 13u);
  EXPECT_EQ(empty->documentation_prompts.size(), 5u);
  EXPECT_EQ(empty->changelog_prompt.size(), 1666u);
  // The marker is false for a document that lacks it and true in fresh defaults. That difference
  // is what lets a load tell a file still to be migrated from a new one, so the two sources of
  // defaults must not be made equal.
  EXPECT_FALSE(empty->rirud_uvi_opt_in_migrated);
  EXPECT_TRUE(default_app_settings().rirud_uvi_opt_in_migrated);

  // Mixes empty containers, a null, an alias and records given by position, so that each kind of
  // present value is seen to win over its default.
  auto present = read_app_settings(
      R"({"quickCommands":[],"modelPricing":{},"documentationPrompts":{"coding":"c"},"terminalShell":null,)"
      R"("previewCustomDevCommand":"","duo":[false],"browserProof":{"autoApproveDiscoveryTools":false},)"
      R"("pinnedProjectCodexPolicies":{"/p":["read-only","never"]},"changelogApiKeys":{"a":"k"}})");
  ASSERT_THAT(present, IsOk());
  EXPECT_TRUE(present->quick_commands.empty());
  EXPECT_TRUE(present->model_pricing.empty());
  // A map that is present replaces the default map as a whole; the other default prompts are not
  // merged in.
  EXPECT_EQ(present->documentation_prompts, (TextMap{{"coding", "c"}}));
  // Null is accepted here because the field is optional. For a plain string or a section, the
  // table above expects null to be refused.
  EXPECT_EQ(present->terminal_shell, std::nullopt);
  EXPECT_EQ(present->preview_custom_dev_command, "");
  EXPECT_FALSE(present->duo.enabled);
  // The section was given as an array with one element, so the fields after it take their
  // defaults. A quick command is stricter: an array that is too short is an error there.
  EXPECT_EQ(present->duo.max_dialogue_rounds, 3u);
  EXPECT_FALSE(present->browser_proof.auto_approve_runner_tools);
  // The array gives sandbox first and approval second, and these two values are the same as those
  // of a default policy.
  EXPECT_EQ(present->pinned_project_codex_policies.at("/p"), CodexSessionPolicy{});
  // The input used the alias changelogApiKeys; its entries arrive in the ordinary key map.
  EXPECT_EQ(present->api_keys, (TextMap{{"a", "k"}}));
}

// A file written by hand may give an integer as -0: it is 0, for a count,
// inside a section and for a kept key, which is written back as 0.
TEST(SettingsDocument, MinusZeroInTheFileIsTheIntegerZero) {
  auto read = read_app_settings(R"({"fontSize":-0,"duo":{"budgetTokenCap":-0},"x":-0})");
  ASSERT_THAT(read, IsOk());
  EXPECT_EQ(read->font_size, 0u);
  // A cap of zero is a value that was set and must stay distinct from an absent cap.
  EXPECT_EQ(read->duo.budget_token_cap, std::optional<std::uint64_t>(0));
  EXPECT_EQ(read->unknown_keys.at("x"), json::Value(0u));
  // The closing brace in the searched text also shows that the unknown key is the last thing in
  // the file.
  EXPECT_NE(settings_file_text(*read).find("\n  \"x\": 0\n}"), std::string::npos);
  // With a fraction it is a floating point number, and those are refused for a count even when
  // their value is zero.
  EXPECT_THAT(read_app_settings(R"({"fontSize":-0.0})"),
              HasError("invalid type: floating point `-0.0`, expected u32 at line 1 column 16"));
}

// The written form: declaration order, the twelve empty per-project entries
// left out, unknown keys last in byte order, two-space indentation and no
// final line feed; reading it back gives the same record.
TEST(SettingsDocument, WritesAndReadsBackTheSameRecord) {
  // The keys are deliberately out of order. "Theme" differs from the field "theme" in case only
  // and so is an unknown key, and one key uses an alias.
  const std::string source =
      R"({"zeta":{"b":1,"a":[1.5,-2,null]},"Theme":"x","alpha":true,"theme":"dark","runBuildTargets":{"s":"main"},)"
      R"("changelogApiKeys":{"openai":"k"},"duo":{"budgetUsdCap":3,"budgetTokenCap":0}})";
  auto read = read_app_settings(source);
  ASSERT_THAT(read, IsOk());
  const std::string text = settings_file_text(*read);
  EXPECT_NE(text.back(), '\n');
  // The 21 characters are the opening brace with its line feed and the whole first entry, so this
  // fails if another field is written before the theme.
  EXPECT_EQ(text.substr(0, 21), "{\n  \"theme\": \"dark\",\n");
  EXPECT_NE(text.find("\"apiKeys\": {\n    \"openai\": \"k\"\n  },"), std::string::npos);
  // The alias is only read, never written: the entries now stand under the main name.
  EXPECT_EQ(text.find("changelogApiKeys"), std::string::npos);
  // Empty maps of this kind leave no key behind, so their absence has to read back as empty.
  EXPECT_EQ(text.find("apiKeysEncrypted"), std::string::npos);
  EXPECT_EQ(text.find("approvedToolsByProject"), std::string::npos);
  // A non-empty map is written in its declared place between its neighbours, and a null location
  // is written out, not dropped.
  EXPECT_NE(text.find("\"isolatedWorktreeRoot\": null,\n  \"runBuildTargets\": {\n    \"s\": \"main\"\n  },\n"
                      "  \"secondOpinionPrivacyAcknowledged\""),
            std::string::npos);
  // The input gave the first cap as the integer 3; the field is a floating point number, so it is
  // written as 3.0, while the token cap stays an integer.
  EXPECT_NE(text.find("\"budgetUsdCap\": 3.0,\n    \"budgetTokenCap\": 0\n"), std::string::npos);
  // In byte order a capital T comes before the small letters, giving Theme, alpha, zeta. Only the
  // top-level unknown keys are sorted: inside zeta, b still comes before a.
  EXPECT_NE(text.find("\"supervisedGitIntegration\": false,\n  \"Theme\": \"x\",\n  \"alpha\": true,\n  \"zeta\": {\n"
                      "    \"b\": 1,\n    \"a\": [\n      1.5,\n      -2,\n      null\n    ]\n  }\n}"),
            std::string::npos);
  auto again = read_app_settings(text);
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(*again, *read);
  // Equal records could still be written differently, so the text is compared too: a second write
  // must change nothing.
  EXPECT_EQ(settings_file_text(*again), text);
  // Holds when no line feed comes before the first space. Spaces as such are allowed, since string
  // values may contain them.
  EXPECT_EQ(settings_compact_text(*again).find_first_of(" \n"), settings_compact_text(*again).find(' '));
  // The compact form is also valid input for the update path and must give the same record there.
  EXPECT_THAT(decode_argument(settings_compact_text(*read)), qz::testing::HasValue(*read));
}

}  // namespace
}  // namespace qz::settings
