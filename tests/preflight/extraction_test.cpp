// The extraction's prompt texts, the answer clean-up and the construction of
// a manifest from an answer and the catalog.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/codec.hpp"
#include "git/digest/sha256_digest.hpp"
#include "preflight/extraction_prompt.hpp"
#include "preflight/manifest_construction.hpp"

namespace qz::preflight {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

TEST(ExtractionPrompt, SystemPromptIsPinned) {
  // The length gives a readable hint when the text changes, and the digest catches edits that keep
  // the length. A deliberate change to the prompt must update both.
  EXPECT_EQ(kExtractionSystemPrompt.size(), 1795U);
  EXPECT_EQ(git::Sha256Digest().update(kExtractionSystemPrompt).hex(),
            "34a8a56e663ac124c6a6c5573de095dcac976104d364a73af19e2c3a5d0cd500");
}

TEST(ExtractionPrompt, UserPromptCutsOnCharacterBoundaries) {
  ExtractionRequest request;
  request.project_name = "Demo";
  request.spec_content = std::string(8000, 's');
  // Exactly 8000 bytes is still within the limit, so no truncation mark appears.
  EXPECT_EQ(build_extraction_user_prompt(request),
            "Project name: Demo\n\nSpec content (truncated to 8000 chars):\n---\n" + std::string(8000, 's') +
                "\n---\n\nSessions:\n\nReturn JSON only.");
  // Byte 8000 falls inside the last "é": the cut moves back before it.
  request.spec_content = std::string(7999, 's') + "\xC3\xA9";
  // The text is 8001 bytes long. Cutting at 8000 would keep half of the two-byte "é" and leave
  // invalid UTF-8, so only the 7999 bytes before it remain, followed by the mark on its own line.
  EXPECT_THAT(build_extraction_user_prompt(request),
              HasSubstr(std::string(7999, 's') + "\n\xE2\x80\xA6[truncated]\n---"));
  request.spec_content = "spec";
  // These cover both line endings, an empty text, which adds no line under its heading, and 1501
  // bytes, which are cut back to the 1499 before the "é".
  request.sessions = {{7, "First", "a\r\nb\n"}, {8, "Empty", ""}, {9, "Long", std::string(1499, 'x') + "\xC3\xA9"}};
  EXPECT_THAT(build_extraction_user_prompt(request),
              EndsWith("Sessions:\n- index 7: First\n    a\n    b\n- index 8: Empty\n- index 9: Long\n    " +
                       std::string(1499, 'x') + "\xE2\x80\xA6\n\nReturn JSON only."));
}

TEST(ExtractionPrompt, AnswerCleanUp) {
  EXPECT_EQ(extract_json_text("```json\n{\"capabilities\": []}\n```"), "{\"capabilities\": []}");
  // The cut runs from the first "{" to the last "}", so nested braces stay whole and the words
  // around them go.
  EXPECT_EQ(extract_json_text("Here you go: {\"a\": {}} done."), "{\"a\": {}}");
  // Without braces the fences and outer blanks are still removed, and the rest is returned.
  EXPECT_EQ(extract_json_text("  ```\n\nno braces ``` "), "no braces");
  // The last "}" stands before the first "{", so there is no span to cut and the text comes back
  // unchanged.
  EXPECT_EQ(extract_json_text("} backwards {"), "} backwards {");
}

TEST(ManifestConstruction, ServicesAreCheckedForTheirStoredValueAndToolsByTheCatalog) {
  CapabilityCatalog catalog;
  CatalogEntry git;
  git.catalog_ref = "system.git";
  git.verification_recipe = ShellCommandCheck{"git --version", "stdout matches ^git version", 5000};
  catalog.emplace("system.git", git);
  CatalogEntry stripe;
  stripe.catalog_ref = "stripe.api_key.secret";
  ApiProbeCheck probe;
  probe.url = "https://api.stripe.test/v1/balance";
  probe.auth = "bearer";
  stripe.verification_recipe = probe;
  stripe.value_validation = RegexRule{"^sk_", std::nullopt, std::nullopt};
  catalog.emplace("stripe.api_key.secret", stripe);

  ExtractionRequest request;
  request.project_name = "Shop";
  request.sessions = {{1, "a", ""}, {2, "b", ""}, {1234, "c", ""}};
  std::vector<ExtractedCapability> answer(4);
  answer[0].catalog_ref = "system.git";
  // Session 9 is not in the request and is dropped, while the repeated 2 is kept twice. Numbers
  // are padded to three digits, giving SESS-002, and longer ones stay whole, as in SESS-1234.
  answer[0].session_indices = {2, 9, 2, 1234};
  answer[1].catalog_ref = "stripe.api_key.secret";
  answer[1].display_name = "Stripe";
  answer[1].required = false;
  answer[2].catalog_ref = "made.up";
  // The lookup respects case, so this does not find "system.git" and ends up among the unresolved
  // references.
  answer[3].catalog_ref = "System.git";

  const auto result = build_manifest_from_extraction(request, answer, catalog, "gen");
  ASSERT_EQ(result.manifest.capabilities.size(), 2U);
  const auto& first = result.manifest.capabilities[0];
  EXPECT_EQ(first.id, "PREFLIGHT-SYSTEM-GIT");
  // The answer gave no display name, so the reference stands in for it.
  EXPECT_EQ(first.name, "system.git");
  EXPECT_EQ(first.category, CapabilityCategory::kAutoResolvable);
  EXPECT_EQ(first.storage->kind, StorageKind::kEnvVar);
  EXPECT_EQ(first.verification, git.verification_recipe);
  EXPECT_EQ(first.sessions_requiring, (std::vector<std::string>{"SESS-002", "SESS-002", "SESS-1234"}));
  const auto& second = result.manifest.capabilities[1];
  EXPECT_EQ(second.id, "PREFLIGHT-STRIPE-API-KEY-SECRET");
  EXPECT_EQ(second.category, CapabilityCategory::kGuidedHuman);
  // The catalog's probe is not carried over: a service is checked only for a stored value under
  // its reference. Its value rule is left out as well, as the next check shows.
  EXPECT_EQ(second.verification, Verification(SecretCheck{"stripe.api_key.secret"}));
  EXPECT_EQ(second.value_validation, std::nullopt);
  // Follows from required being false in the answer.
  EXPECT_FALSE(second.blocks_self_drive);
  EXPECT_EQ(result.unresolved_refs, (std::vector<std::string>{"made.up", "System.git"}));
  EXPECT_THAT(*result.manifest.generated_at, EndsWith("+00:00"));
  // Session 2 comes before 1234, which sorting the keys as text would reverse. Stripe named no
  // sessions and so does not appear.
  EXPECT_THAT(json::encode_text(result),
              HasSubstr(R"("requiresBySession":{"2":["PREFLIGHT-SYSTEM-GIT","PREFLIGHT-SYSTEM-GIT"],)"
                        R"("1234":["PREFLIGHT-SYSTEM-GIT"]},"unresolvedRefs":["made.up","System.git"],)"
                        R"("inputTokens":0,"outputTokens":0})"));
  // Letters are raised to capitals, and "_", "-" and the blank each become a hyphen. The two bytes
  // of "é" give one hyphen together, not two.
  EXPECT_EQ(capability_identifier("a_b-c d\xC3\xA9Z9"), "PREFLIGHT-A-B-C-D-Z9");
}

}  // namespace
}  // namespace qz::preflight
