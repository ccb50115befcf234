/*
 * Pins down the JSON form of claims, evidence references and observations, in both directions.
 * Most cases start from one well-formed text, change a single spot with the with helper, and look
 * at the value read or at the error's wording. Written text is compared exactly or by long
 * fragments, so key order, explicit nulls and number spelling are part of the format. Reading is
 * more lenient than writing: it takes other key orders, unknown keys and an array form.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "project_context/store/claim_records.hpp"

namespace qz::project_context {
namespace {

using ::testing::HasSubstr;

// This is exactly what serialize_claim must produce, so keys stand in the writer's order, without
// spaces and with nulls spelled out. Moving a key here breaks the comparison below.
constexpr std::string_view kBareClaim =
    R"({"id":"c1","claimType":"landmine","claimText":"t","negativeKnowledge":false,)"
    R"("scope":{"projectKey":"p","workspaceKey":null,"branch":null,"headCommit":null,"dirtyGeneration":null,)"
    R"("paths":[],"symbols":[]},"authority":"live_source","confidence":1.0,"status":"provisional",)"
    R"("evidenceRefs":[],"verifiedAtCommit":null,"sourceFingerprint":"f","createdAt":"a","updatedAt":"b",)"
    R"("invalidatedBy":[],"verificationRecipeIds":[]})";

// Replaces the first match only. The text to replace must occur: otherwise find returns npos and
// replace throws std::out_of_range, so an outdated case fails instead of testing unchanged text.
std::string with(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  out.replace(out.find(from), from.size(), to);
  return out;
}

// Folds both outcomes into one string: "read" for success, else the error text, so a case that is
// wrongly accepted shows up in the comparison.
std::string claim_error(std::string_view text) {
  auto claim = deserialize_claim(text);
  return claim.has_value() ? std::string("read") : claim.error().display();
}

TEST(ClaimRecordsTest, BareClaimIsWrittenWithEveryKeyAndReadsBackEqual) {
  auto claim = deserialize_claim(kBareClaim);
  ASSERT_TRUE(claim.has_value()) << claim.error().display();
  EXPECT_EQ(claim->claim_type, ClaimType::kLandmine);
  EXPECT_EQ(source_type_rank(claim->authority), 6);
  std::string written;
  serialize_claim(*claim, written);
  EXPECT_EQ(written, kBareClaim);
  // Keys in any order, unknown keys anywhere, and the array form read alike.
  auto reordered = deserialize_claim(with(with(kBareClaim, R"("id":"c1",)", R"("later":{"x":[1]},)"),
                                         R"("verificationRecipeIds":[])", R"("verificationRecipeIds":[],"id":"c1")"));
  ASSERT_TRUE(reordered.has_value()) << reordered.error().display();
  EXPECT_EQ(*reordered, *claim);
  // In the array form position stands for the key, in the same order as the object, and the scope
  // is a nested array. The confidence 1 without a fraction equals 1.0.
  auto array = deserialize_claim(
      R"(["c1","landmine","t",false,["p",null,null,null,null,[],[]],"live_source",1,"provisional",[],null,"f","a","b",[],[]])");
  ASSERT_TRUE(array.has_value()) << array.error().display();
  EXPECT_EQ(*array, *claim);
}

TEST(ClaimRecordsTest, ReadingFaultsNameTheField) {
  // When both id and claimType are missing, id is the one named. For dirtyGeneration, 1.0 is the
  // wrong type, while 9223372036854775808 is an integer one past the signed 64-bit maximum and so
  // a wrong value. An array one element short is refused by its length.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {with(kBareClaim, R"("evidenceRefs":[],)", ""), "missing field `evidenceRefs`"},
      {with(with(kBareClaim, R"("id":"c1",)", ""), R"("claimType":"landmine",)", ""), "missing field `id`"},
      {with(kBareClaim, R"("claimText":"t",)", R"("claimText":"t","claimText":"t",)"), "duplicate field `claimText`"},
      {with(kBareClaim, R"("confidence":1.0)", R"("confidence":null)"), "invalid type"},
      {with(kBareClaim, R"("authority":"live_source")", R"("authority":6)"), "expected value"},
      {with(kBareClaim, R"("authority":"live_source")", R"("authority":"Live_source")"), "unknown variant"},
      {with(kBareClaim, R"("status":"provisional")", R"("status":" provisional")"), "unknown variant"},
      {with(kBareClaim, R"("claimType":"landmine")", R"("claimType":{"landmine":1})"), "invalid type"},
      {with(kBareClaim, R"("paths":[],)", ""), "missing field `paths`"},
      {with(kBareClaim, R"("dirtyGeneration":null)", R"("dirtyGeneration":1.0)"), "invalid type"},
      {with(kBareClaim, R"("dirtyGeneration":null)", R"("dirtyGeneration":9223372036854775808)"), "invalid value"},
      {R"(["c1","landmine","t",false,["p",null,null,null,null,[],[]],"live_source",1,"provisional",[],null,"f","a","b",[]])",
       "invalid length 14, expected struct Claim with 15 elements"},
  };
  for (const auto& c : cases) EXPECT_THAT(claim_error(c.text), HasSubstr(c.error)) << c.text;
  // Accepted spellings of the same kind of values.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {R"("claimType":"landmine")", R"("claimType":{"landmine":null})"},
           {R"("dirtyGeneration":null)", R"("dirtyGeneration":-1)"},
           {R"("verifiedAtCommit":null,)", ""},
           {R"("workspaceKey":null)", R"("workspaceKey":"")"}}) {
    // An enum may also be an object with its name as key and null as value. A missing
    // verifiedAtCommit is accepted, unlike a missing evidenceRefs, and an empty workspace key is
    // valid text.
    EXPECT_EQ(claim_error(with(kBareClaim, from, to)), "read") << to;
  }
}

TEST(ClaimRecordsTest, ConfidenceTexts) {
  // Whole numbers keep a ".0", and small values switch to an exponent between 1e-6 and 1e-7. The
  // digits are those of the float: 0.6F widened to double would print as 0.60000002. JSON has no
  // NaN or infinity, so both are written as 0.0.
  const std::pair<float, std::string_view> cases[] = {
      {1.0F, "1.0"},      {0.0F, "0.0"},      {0.25F, "0.25"},    {0.6F, "0.6"},
      {1.5e13F, "1.5e+13"}, {1e-7F, "1e-7"},  {1e-6F, "0.000001"}, {-2.5F, "-2.5"},
      {std::numeric_limits<float>::quiet_NaN(), "0.0"},            {std::numeric_limits<float>::infinity(), "0.0"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(confidence_text(value), text) << value;
  auto claim = deserialize_claim(with(kBareClaim, R"("confidence":1.0)", R"("confidence":0.6)"));
  ASSERT_TRUE(claim.has_value());
  EXPECT_EQ(claim->confidence, 0.6F);
}

TEST(ClaimRecordsTest, EvidenceReferences) {
  // Only these four keys are given; the other seven are optional when read, yet written out as
  // null.
  auto refs = deserialize_evidence_ref_list(R"([{"id":"e","sourceType":"x","sourceUri":"u","capturedAt":"t"}])");
  ASSERT_TRUE(refs.has_value()) << refs.error().display();
  Claim claim;
  claim.evidence_refs = *refs;
  std::string written;
  serialize_claim(claim, written);
  EXPECT_THAT(written, HasSubstr(R"("evidenceRefs":[{"id":"e","sourceType":"x","sourceUri":"u","path":null,)"
                                 R"("lineStart":null,"lineEnd":null,"symbol":null,"revision":null,"capturedAt":"t",)"
                                 R"("contentHash":null,"excerptHash":null}])"));
  // Line numbers are unsigned 32-bit: 4294967295 is the largest that fits, and one more is refused
  // rather than wrapped. Null means no line.
  const std::pair<std::string_view, bool> lines[] = {
      {"0", true}, {"4294967295", true}, {"null", true}, {"-1", false}, {"4294967296", false}, {"1.5", false}};
  for (const auto& [line, reads] : lines) {
    const std::string text =
        std::string(R"([{"id":"e","sourceType":"x","sourceUri":"u","capturedAt":"t","lineStart":)") +
        std::string(line) + "}]";
    EXPECT_EQ(deserialize_evidence_ref_list(text).has_value(), reads) << line;
  }
}

TEST(ClaimRecordsTest, ObservationRecords) {
  AgentObservation observation;
  observation.id = "obs-1";
  observation.workspace_key = "w";
  observation.claim.claim_text = "line\nwith \"quote\" and é";
  const std::string written = serialize_observation(observation);
  // In this raw string \n is a backslash and an n: the line break is escaped, while é is written
  // as it is.
  EXPECT_THAT(written, HasSubstr(R"("claimText":"line\nwith \"quote\" and é")"));
  EXPECT_THAT(written, HasSubstr(R"("branch":null,"head":null,"recordedAt":"","schemaVersion":4})"));
  // Blanks around the record are skipped; any other text after it is an error, as the " x" case
  // below shows.
  auto read = parse_observation("  " + written + "\t");
  ASSERT_TRUE(read.has_value()) << read.error().display();
  EXPECT_EQ(*read, observation);
  // An unknown key is read and lost on the next write.
  auto extended = parse_observation(with(written, R"("id":"obs-1",)", R"("id":"obs-1","future":true,)"));
  ASSERT_TRUE(extended.has_value());
  EXPECT_EQ(serialize_observation(*extended), written);
  // An observation's own workspaceKey must be text, whereas the one in a claim's scope may be
  // null.
  const std::pair<std::string, std::string_view> refused[] = {
      {with(written, R"(,"schemaVersion":4)", ""), "missing field `schemaVersion`"},
      {with(written, R"("workspaceKey":"w")", R"("workspaceKey":null)"), "invalid type"},
      {with(written, R"("id":"obs-1",)", R"("id":"obs-1","id":"obs-1",)"), "duplicate field `id`"},
      {written + " x", "trailing"},
  };
  for (const auto& [text, error] : refused) {
    auto parsed = parse_observation(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_THAT(parsed.error().display(), HasSubstr(error)) << text;
  }
  // The version has to be present but is not compared with 4, so a record marked with a higher
  // number is still read.
  EXPECT_TRUE(parse_observation(with(written, R"("schemaVersion":4)", R"("schemaVersion":7)")).has_value());
}

}  // namespace
}  // namespace qz::project_context
