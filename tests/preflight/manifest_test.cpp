// The manifest reader's verdicts, its defaults and JSON form, and the
// writer's promise that what it writes reads back unchanged.

#include "preflight/manifest.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/codec.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::preflight {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Holds the two required top-level fields, so a case built on it fails for what it appends.
constexpr std::string_view kHead = "schema_version: 1.0\nproject: demo\n";

// Leaves the list item open: `body` must be indented by four spaces to add fields to this
// capability. Category and verification are left for the body to supply.
std::string with_capability(std::string_view body) {
  return std::string(kHead) + "capabilities:\n  - id: git\n    catalog_ref: system.git\n    name: Git\n" +
         std::string(body);
}

TEST(ManifestReader, RefusesWhatTheFormatForbids) {
  // Ends inside the verification mapping. An appended line with six spaces extends the check, one
  // with four returns to the capability.
  const std::string shell = "    category: auto_resolvable\n    verification:\n      kind: shell_command\n";
  struct Case {
    std::string text;
    std::string message;
  };
  // A bad value is reported while fields are being read, ahead of any missing field: `category: x`
  // also lacks a verification, yet the variant is what gets named. Messages are matched as
  // fragments, so a case may give just the telling part. `yes` is not taken as a boolean, and an
  // empty `required:` is refused instead of falling back to its default.
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value"},
      {"# only a comment\n", "EOF while parsing a value"},
      {std::string(kHead) + "---\nproject: x\n",
       "deserializing from YAML containing more than one document is not supported"},
      {"project: demo\n", "missing field `schema_version`"},
      {std::string(kHead) + "capabilities:\n  - name: x\n", "missing field `id`"},
      {with_capability("    category: guided_human\n"), "missing field `verification`"},
      {with_capability("    category: x\n"),
       "unknown variant `x`, expected `auto_resolvable`, `guided_human`, `pre_existing_detection`"},
      {with_capability("    category: Guided_Human\n"), "unknown variant `Guided_Human`"},
      {with_capability(shell + "      command: git\n      kind: api_probe\n"), "duplicate field `kind`"},
      {with_capability(shell + "      command: 42\n"), "invalid type: integer `42`, expected a string"},
      {with_capability(shell + "      command: git\n      timeout_ms: \"5\"\n"), "invalid type: string \"5\""},
      {with_capability(shell + "      command: git\n    required: yes\n"), "expected a boolean"},
      {with_capability(shell + "      command: git\n    required:\n"), "expected a boolean"},
      {with_capability(shell + "      command: git\n    detection_hints: null\n"), "invalid type: unit value"},
      {with_capability(shell + "      command: git\n    storage:\n      kind: env_var\n"), "missing field `key`"},
      {with_capability("    category: auto_resolvable\n    verification:\n      kind: api_probe\n"),
       "missing field `url`"},
      {with_capability("    category: auto_resolvable\n    verification:\n      command: git\n"),
       "missing field `kind`"},
      {with_capability("    category: auto_resolvable\n    verification:\n"), "invalid type: unit value"},
  };
  for (const auto& c : cases) {
    auto manifest = parse_manifest_text(c.text);
    // Stops at the first text that is wrongly accepted, because error() may only be read when
    // there is no value.
    ASSERT_FALSE(manifest.has_value()) << c.text;
    EXPECT_THAT(manifest.error(), HasSubstr(c.message)) << c.text;
  }
}

TEST(ManifestReader, FillsDefaultsAndKeepsTextsAsWritten) {
  // The first check gives `command` before `kind`, so the reader cannot rely on the kind coming
  // first. An empty `detection_hints:` yields the defaults here, although a spelled-out `null` is
  // refused in the test above. `False` is a boolean, and unknown keys are skipped at both levels.
  auto manifest = parse_manifest_text(std::string(kHead) +
                                      "unknown_top: [1, 2]\n"
                                      "capabilities:\n"
                                      "  - id: git\n    catalog_ref: system.git\n    name: 'true'\n"
                                      "    category: pre_existing_detection\n    extra: {a: 1}\n"
                                      "    verification: {command: git --version, kind: shell_command}\n"
                                      "    storage: ~\n    detection_hints:\n    required: False\n"
                                      "  - id: git\n    catalog_ref: x\n    name: Probe\n    category: guided_human\n"
                                      "    verification:\n      kind: Shell_Command\n      command: rm -rf /\n"
                                      "    sessions_requiring: [SESS-001]\n");
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  // The unquoted 1.0 keeps its written form; going through a number could turn it into `1`.
  EXPECT_EQ(manifest->schema_version, "1.0");
  ASSERT_EQ(manifest->capabilities.size(), 2U);
  const auto& first = manifest->capabilities[0];
  EXPECT_EQ(first.name, "true");
  EXPECT_FALSE(first.required);
  EXPECT_TRUE(first.blocks_self_drive);
  EXPECT_FALSE(first.storage);
  // No timeout was given, so this is the default.
  EXPECT_EQ(std::get<ShellCommandCheck>(first.verification).timeout_ms, 5000U);
  // Kinds are case-sensitive. `Shell_Command` does not fail the manifest; it becomes an
  // unsupported check, so its command is not carried along as something to run.
  EXPECT_TRUE(std::holds_alternative<UnsupportedCheck>(manifest->capabilities[1].verification));
  // Both capabilities have the id `git`, and the first one wins. Comparing addresses also shows
  // that find() points into the manifest and does not return a copy.
  EXPECT_EQ(manifest->find("git"), &first);

  std::string json;
  json::Writer w(json);
  // Unset optional fields are written as null, not left out, and defaults appear with their
  // values. A change of field order breaks this comparison.
  write_manifest_json(w, *manifest);
  EXPECT_THAT(json, StartsWith(R"({"schema_version":"1.0","project":"demo","generated_by":null,"generated_at":null,)"
                               R"("capabilities":[{"id":"git","catalog_ref":"system.git","name":"true",)"
                               R"("category":"pre_existing_detection","purpose":null,"sessions_requiring":[],)"
                               R"("storage":null,"verification":{"kind":"shell_command","command":"git --version",)"
                               R"("success_when":null,"timeout_ms":5000},"value_validation":null,"required":false,)"
                               R"("blocks_self_drive":true,"detection_hints":{"env_vars":[]}},)"));
  // Only the kind of an unsupported check is written, without the command that came with it.
  EXPECT_THAT(json, HasSubstr(R"("verification":{"kind":"unsupported"},)"));
  EXPECT_THAT(json, ::testing::Not(HasSubstr("extra")));
}

TEST(ManifestWriter, WrittenTextReadsBackUnchanged) {
  Manifest manifest;
  manifest.schema_version = "1.0";
  // Would read back as a null if written without quotes; the name `true` below has the same
  // problem with booleans.
  manifest.project = "null";
  manifest.generated_at = "2026-01-01T00:00:00+00:00";
  ManifestCapability capability;
  capability.id = "PREFLIGHT-X";
  capability.catalog_ref = "x.y";
  capability.name = "true";
  // Ends in two line feeds, and a block scalar with default chomping would keep just one of them.
  capability.purpose = "Two lines\nand a tail\n\n";
  // `42` looks like a number, and the leading blanks of the last item would be lost in a plain
  // scalar.
  capability.sessions_requiring = {"SESS-001", "42", "  padded"};
  // Unquoted, `k: v` would read as a nested mapping.
  capability.storage = CapabilityStorage{StorageKind::kOrmelStore, "k: v"};
  ApiProbeCheck probe;
  probe.url = "https://example.invalid/?a=1#frag";
  // Header names are mapping keys, so keys need the same quoting care as values: `Yes` resembles a
  // boolean and `~` is a null.
  probe.extra_headers = {{"x-version", "2023-06-01"}, {"Yes", "~"}};
  // Set but empty must stay distinct from unset after the round trip.
  probe.success_when = "";
  capability.verification = probe;
  // The second text starts with blanks on its first line, where a block scalar's indentation
  // cannot be detected from the content.
  capability.value_validation = RegexRule{"^sk-[a-z]+$", "  leading\n  indented\nlast", "\"quoted\"\ttab"};
  capability.env_vars = {"A_KEY", "1.0"};
  // push_back copies, so the edits below shape a second capability that still shares the remaining
  // fields with the first.
  manifest.capabilities.push_back(capability);
  capability.verification = EnvVarCheck{"HOME", UnsupportedRule{}};
  capability.purpose = "no final break\n  then indented";
  // Ends up holding U+2028, which YAML 1.1 treats as a line break.
  capability.name = "caf\xC3\xA9 \xE2\x80\xA8 line separator";
  manifest.capabilities.push_back(capability);

  auto text = manifest_to_yaml(manifest);
  ASSERT_TRUE(text.has_value()) << text.error();
  auto back = parse_manifest_text(*text);
  ASSERT_TRUE(back.has_value()) << back.error() << "\n" << *text;
  EXPECT_EQ(*back, manifest) << *text;
  // The digit states the block's indentation outright, so the reader need not derive it from the
  // first line.
  EXPECT_THAT(*text, HasSubstr("purpose: |2"));
}

TEST(ManifestLoad, NamesTheMissingFileAndRefusesBadBytes) {
  qz::testing::ScopedTempDir dir;
  const auto project = dir.path().string();
  EXPECT_EQ(load_preflight_manifest(project).error(), "No preflight.yaml at " + project + "/preflight.yaml");
  // The encoding is checked before parsing, so this error carries no `invalid manifest:` prefix.
  qz::testing::write_text_file(dir.path() / "preflight.yaml", "project: \xFF\n");
  EXPECT_EQ(load_preflight_manifest(project).error(), "stream did not contain valid UTF-8");
  // An unquoted number is taken as text, version 2 is accepted, and a manifest may leave out its
  // capabilities.
  qz::testing::write_text_file(dir.path() / "preflight.yaml", "schema_version: 2\nproject: p\n");
  EXPECT_EQ(load_preflight_manifest(project).value().schema_version, "2");
  qz::testing::write_text_file(dir.path() / "preflight.yaml", "project: p\n");
  EXPECT_THAT(load_preflight_manifest(project).error(), StartsWith("invalid manifest: missing field `schema_version`"));
}

}  // namespace
}  // namespace qz::preflight
