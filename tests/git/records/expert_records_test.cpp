/*
 * Fixes how the records are written as JSON, which shapes are accepted when reading, and what a
 * refusal says. A record can be read from an object with named keys or from an array with its
 * fields in order. Refusals mostly go through read_error, which parses first and then decodes, and
 * are matched on part of the message only. Written text is compared whole, so key order counts.
 */
#include "git/records/expert_records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/codec.hpp"
#include "core/json/parse.hpp"
#include "git/discard/discard_target.hpp"
#include "git/merge/branch_integration.hpp"

namespace qz::git {
namespace {

using ::testing::HasSubstr;

// As an IPC argument is read: from the parsed value.
template <class T>
std::string read_error(std::string_view text) {
  // Parse and decode failures both come back as their message, and success as the word "read".
  // Input that is wrongly accepted therefore fails the substring check with "read" shown as the
  // actual value.
  auto value = json::parse(text);
  if (!value.has_value()) return value.error().display();
  auto read = json::decode<T>(*value);
  return read.has_value() ? std::string("read") : read.error().display();
}

TEST(ExpertRecords, OptionalTextsAreWrittenAsNullAndReadBackAbsent) {
  const ExpertFileSummary file{.status = "M", .path = "a.txt"};
  EXPECT_EQ(json::encode_text(file), R"({"status":"M","path":"a.txt","originalPath":null})");
  // A missing key for an optional text reads as absent, and so does an explicit null in the array
  // form below, so both equal the record that never set it.
  EXPECT_EQ(json::decode_text<ExpertFileSummary>(R"({"status":"M","path":"a.txt"})").value(), file);
  EXPECT_EQ(json::decode_text<ExpertFileSummary>(R"(["M","a.txt",null])").value(), file);
  // The key "x" belongs to no field and is passed over, not refused.
  EXPECT_EQ(json::decode_text<GitTagEntry>(
                R"({"name":"v1","fullRef":"refs/tags/v1","refOid":"a","targetOid":"a","kind":"lightweight","x":1})")
                .value()
                .name,
            "v1");
  // A key given twice is refused where the text is read.
  EXPECT_THAT(json::decode_text<GitTagEntry>(R"({"name":"v1","name":"v2"})").error().display(),
              HasSubstr("duplicate field `name`"));
}

TEST(ExpertRecords, ReadingRefusesMissingKeysWrongLengthsAndUnknownKinds) {
  EXPECT_THAT(read_error<ExpertRefTarget>(R"({"kind":"tag","name":"v1"})"), HasSubstr("missing field `oid`"));
  // Both name and oid are missing here, and the message is about name, the earlier field.
  EXPECT_THAT(read_error<ExpertRefTarget>(R"({"kind":"tag"})"), HasSubstr("missing field `name`"));
  EXPECT_THAT(read_error<ExpertRefTarget>(R"(["tag","v1"])"),
              HasSubstr("invalid length 2, expected struct ExpertRefTarget with 3 elements"));
  EXPECT_THAT(read_error<ExpertRefTarget>(R"(["tag","v1","a","b"])"),
              HasSubstr("invalid length 4, expected fewer elements in array"));
  // A kind may also be written as an object with the variant as its only key and null as the
  // value.
  EXPECT_EQ(json::decode_text<ExpertRefTarget>(R"([{"localBranch":null},"main","a"])").value().kind,
            ExpertRefKind::kLocalBranch);
  // Variant names are matched by case: "localBranch" is known, "LocalBranch" is not.
  EXPECT_THAT(read_error<ExpertRefTarget>(R"(["LocalBranch","main","a"])"), HasSubstr("unknown variant"));
  // The object form takes no value but null. Only the refusal is checked, not its wording.
  EXPECT_NE(read_error<ExpertRefTarget>(R"([{"localBranch":1},"main","a"])"), "read");
}

TEST(ExpertRecords, ForcePushProofKeepsItsRepositoryProofUnderState) {
  ForcePushProof proof{.prepared_at = 1714557600123,
                       .state = {.head_sha = "h", .index_tree_sha = "i", .working_tree_sha = "w"},
                       .config_sha256 = "c",
                       .remote_name = "origin",
                       .branch = "main",
                       .local_sha = "l",
                       .remote_ref = "refs/heads/main",
                       .remote_sha = "r",
                       .protected_branch = true,
                       .required_confirmation = "FORCE PUSH origin/main"};
  const std::string text = json::encode_text(proof);
  EXPECT_EQ(text,
            R"({"preparedAt":1714557600123,"state":{"headSha":"h","indexTreeSha":"i","workingTreeSha":"w"},)"
            R"("configSha256":"c","remoteName":"origin","branch":"main","localSha":"l","remoteRef":"refs/heads/main",)"
            R"("remoteSha":"r","protectedBranch":true,"requiredConfirmation":"FORCE PUSH origin/main"})");
  EXPECT_EQ(json::decode_text<ForcePushProof>(text).value(), proof);
  // Returns a copy of the text with one value replaced, from the key up to the next comma: with
  // "1.5" the copy starts {"preparedAt":1.5,"state":... The key must include its quotes and colon
  // and be present. It suits only a value that holds no comma and is not the last one: for "state"
  // the cut would end inside the nested record, and for the last key it would take the closing
  // brace too.
  auto with = [&](std::string_view key, std::string_view value) {
    std::string changed = text;
    const auto at = changed.find(key);
    const auto end = changed.find(',', at);
    changed.replace(at, end - at, std::string(key) + std::string(value));
    return changed;
  };
  EXPECT_THAT(read_error<ForcePushProof>(with(R"("preparedAt":)", "1.5")), HasSubstr("expected i64"));
  // One more than 9223372036854775807, the largest signed 64-bit number, so it must be refused and
  // not wrap round to a negative time.
  EXPECT_THAT(read_error<ForcePushProof>(with(R"("preparedAt":)", "9223372036854775808")),
              HasSubstr("invalid value"));
  EXPECT_THAT(read_error<ForcePushProof>(with(R"("protectedBranch":)", R"("yes")")), HasSubstr("a boolean"));
}

TEST(ExpertRecords, RecordsDifferingInOneOptionalAreNotEqual) {
  RemoteConfigProof a{.state = {}, .config_sha256 = "c"};
  RemoteConfigProof b = a;
  // The only difference between the two: absent in a, present in b.
  b.upstream = "origin/main";
  EXPECT_NE(a, b);
  // Both forms may be mixed inside one text: onto, the first commit and expectedProof are arrays,
  // while the second commit and the record itself are objects.
  const auto preview = json::decode_text<GitRebasePreview>(
      R"({"onto":["commit","a","a"],"branch":"b","headSha":"h","mergeBaseOid":"m",)"
      R"("commits":[["a","a","s","x","t",[]],{"oid":"b","shortOid":"b","subject":"s","author":"x","timestamp":"t",)"
      R"("parentOids":["a"]}],"commitsTruncated":false,"files":[],"filesTruncated":false,"protectedBranch":false,)"
      R"("expectedProof":[null,"i","w"]})");
  ASSERT_TRUE(preview.has_value()) << preview.error().display();
  EXPECT_EQ(preview->commits.size(), 2u);
  EXPECT_TRUE(preview->commits[0].parent_oids.empty());
}

// The integration record is written in its fixed order; the discard
// identity's numbers keep their ranges.
TEST(ExpertRecords, IntegrationStatusOrderAndDiscardIdentityRanges) {
  EXPECT_EQ(json::encode_text(BranchIntegrationStatus{.source_branch = "f",
                                                      .source_tip = "t",
                                                      .source_branch_exists = true,
                                                      .base_branch = "main",
                                                      .base_head = "b",
                                                      .integrated = true}),
            R"({"sourceBranch":"f","sourceTip":"t","sourceBranchExists":true,"baseBranch":"main","baseHead":"b",)"
            R"("integrated":true})");
  // mode is an unsigned 32-bit number, so -1 lies just below its range, and 4294967296 in the next
  // check lies just above its largest value, 4294967295.
  EXPECT_THAT(read_error<DiscardTargetIdentity>(R"({"fileType":"regularFile","mode":-1,"byteLength":1,"contentSha256":"x"})"),
              HasSubstr("expected u32"));
  EXPECT_THAT(read_error<DiscardTargetIdentity>(
                  R"({"fileType":"regularFile","mode":4294967296,"byteLength":1,"contentSha256":"x"})"),
              HasSubstr("expected u32"));
  EXPECT_THAT(read_error<DiscardTargetIdentity>(R"({"fileType":"socket","mode":1,"byteLength":1,"contentSha256":"x"})"),
              HasSubstr("unknown variant"));
  // Three of the four fields are given. The array form reports the length it found and not the
  // name of the missing field.
  EXPECT_THAT(read_error<DiscardTargetIdentity>(R"(["regularFile",1,2])"),
              HasSubstr("invalid length 3, expected struct DiscardTargetIdentity with 4 elements"));
}

}  // namespace
}  // namespace qz::git
