/*
 * Writes rows with plain SQL, reads them back through the row decoders, and compares the resulting
 * records or their JSON text. The fixture's read helper joins a column list with its decoder, and
 * those two must match because decoding errors name a column by its position. Separate checks
 * cover values that the decoders refuse, and pin the keys computed for merge operations.
 */
#include "orchestration/records/stored_records.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/codec.hpp"
#include "core/json/writer.hpp"
#include "orchestration/records/merge_operation_key.hpp"
#include "records_fixture.hpp"
#include "storage/query/query.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::IsOk;

class StoredRecords : public testing::RecordsDatabase {
 protected:
  template <class Decode>
  auto read(std::string_view columns, std::string_view table, std::string_view key_column, std::string_view key,
            Decode decode) {
    // SQL parameters cannot stand for table or column names, so these are formatted into the text
    // and only the key is bound. Callers must pass fixed names here.
    const std::string sql = fmt::format("SELECT {} FROM {} WHERE {} = ?1", columns, table, key_column);
    // There are three outcomes: an error when the query or decoding fails, an empty optional when
    // no row has the key, and otherwise the decoded record.
    return storage::query_optional_row(*connection_, sql, decode, key);
  }
  // Turns the outcome into text so that a failed comparison shows what happened. An id without a
  // row also gives "decoded", since only the outer result is looked at.
  std::string error_of(std::string_view id) {
    auto row = read(kApprovalColumns, "orchestration_approvals", "id", id, decode_approval_row);
    return row.has_value() ? std::string("decoded") : row.error().message;
  }
};

TEST_F(StoredRecords, ApprovalRoundTripAndItsTimeout) {
  seed_run("r1");
  sql("INSERT INTO orchestration_approvals (id, run_id, step_id, attempt, snapshot_sha, binding_key, request_hash, "
      "command, cwd, timeout_ms, kind, prompt, status, requested_at, decided_at, decided_by, note) VALUES "
      "('ap1', 'r1', 'gate', 2, 'abc', 'bind', 'hash', 'make test', '/w', 3000, 'command', 'Run it?', 'approved', "
      "10, 11, 'me', 'fine')");
  // Gives only some of the columns, so the others show how NULLs and table defaults are decoded;
  // the status expected below is such a default.
  sql("INSERT INTO orchestration_approvals (id, run_id, kind, prompt, requested_at) VALUES ('ap2', 'r1', 'run', "
      "'Go?', 5)");
  // Checks are off only while these two rows go in, so that values the table may refuse can reach
  // the decoder.
  sql("PRAGMA ignore_check_constraints = ON");
  sql("INSERT INTO orchestration_approvals (id, run_id, kind, prompt, status, timeout_ms, requested_at) VALUES "
      "('zero', 'r1', 'k', 'p', 'expired', 0, 1), ('neg', 'r1', 'k', 'p', 'pending', -5, 1)");
  sql("PRAGMA ignore_check_constraints = OFF");

  auto full = read(kApprovalColumns, "orchestration_approvals", "id", "ap1", decode_approval_row);
  ASSERT_THAT(full, IsOk());
  ASSERT_TRUE(full->has_value());
  // Comparing the whole text fixes the key names and their order as well as the values.
  EXPECT_EQ(json::encode_text(**full),
            "{\"id\":\"ap1\",\"runId\":\"r1\",\"stepId\":\"gate\",\"attempt\":2,\"snapshotSha\":\"abc\","
            "\"bindingKey\":\"bind\",\"requestHash\":\"hash\",\"command\":\"make test\",\"cwd\":\"/w\","
            "\"timeoutMs\":3000,\"kind\":\"command\",\"prompt\":\"Run it?\",\"status\":\"approved\","
            "\"requestedAt\":10,\"decidedAt\":11,\"decidedBy\":\"me\",\"note\":\"fine\"}");
  auto bare = read(kApprovalColumns, "orchestration_approvals", "id", "ap2", decode_approval_row);
  ASSERT_TRUE(bare.has_value() && bare->has_value());
  EXPECT_FALSE((*bare)->step_id.has_value());
  // A NULL timeout stays absent, whereas the stored 0 further down is a real value of zero.
  EXPECT_FALSE((*bare)->timeout_ms.has_value());
  EXPECT_EQ((*bare)->status, "pending");

  auto zero = read(kApprovalColumns, "orchestration_approvals", "id", "zero", decode_approval_row);
  ASSERT_TRUE(zero.has_value() && zero->has_value());
  EXPECT_EQ((*zero)->timeout_ms, 0u);
  EXPECT_EQ((*zero)->status, "expired");  // outside the table's list, still decoded
  // A negative timeout is an error instead of wrapping round to a huge unsigned number. The index
  // counts from zero: in the key order of the text above, id is 0, attempt is 3, cwd is 8 and
  // timeoutMs is 9.
  EXPECT_EQ(error_of("neg"), "Integer -5 out of range at index: 9, name: timeout_ms");
  auto missing = read(kApprovalColumns, "orchestration_approvals", "id", "nope", decode_approval_row);
  // A key without a row is a success holding nothing, not an error.
  ASSERT_THAT(missing, IsOk());
  EXPECT_FALSE(missing->has_value());
}

TEST_F(StoredRecords, ArtifactDefinitionAndMergeRoundTrips) {
  seed_run("r1");
  // The metadata has b before a, so the comparison below fails if decoding or writing sorts the
  // keys.
  sql("INSERT INTO orchestration_artifacts (id, run_id, kind, name, metadata_json, created_at) VALUES "
      "('art', 'r1', 'log', 'out.txt', '{\"b\":1,\"a\":2}', 7)");
  sql("INSERT INTO orchestration_definitions (id, project_path, name, plan_json, created_at, updated_at) VALUES "
      "('def', NULL, 'nightly', '{\"nodes\":[]}', 1, 2)");
  sql("INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, created_at, updated_at) "
      "VALUES ('s', 'r1', 'build', 1, 'merging', 1, 1)");
  sql("INSERT INTO orchestration_merge_operations (operation_key, run_id, step_id, attempt, source_branch, "
      "target_branch, source_sha, target_sha, status, created_at) VALUES ('k', 'r1', 'build', 1, 'feat', 'main', "
      "'s1', 't1', 'intent', 9)");

  auto artifact = read(kArtifactColumns, "orchestration_artifacts", "id", "art", decode_artifact_row);
  ASSERT_TRUE(artifact.has_value() && artifact->has_value());
  // The uri was not given and reads as an empty string, while the attempt, also not given, stays
  // absent.
  EXPECT_EQ((*artifact)->uri, "");
  EXPECT_FALSE((*artifact)->attempt.has_value());
  EXPECT_EQ(json::to_string((*artifact)->metadata), "{\"b\":1,\"a\":2}");

  auto definition = read(kDefinitionColumns, "orchestration_definitions", "id", "def", decode_definition_row);
  ASSERT_TRUE(definition.has_value() && definition->has_value());
  EXPECT_FALSE((*definition)->project_path.has_value());
  EXPECT_EQ((*definition)->description, "");
  // The insert names no version, so 1 is the starting value of a new definition.
  EXPECT_EQ((*definition)->version, 1);
  EXPECT_EQ(json::to_string((*definition)->plan), "{\"nodes\":[]}");

  auto merge =
      read(kMergeOperationColumns, "orchestration_merge_operations", "operation_key", "k", decode_merge_operation_row);
  ASSERT_TRUE(merge.has_value() && merge->has_value());
  // The stored status, intent, has no place in the encoded text.
  EXPECT_EQ(json::encode_text(**merge),
            "{\"operationKey\":\"k\",\"runId\":\"r1\",\"stepId\":\"build\",\"attempt\":1,\"sourceBranch\":\"feat\","
            "\"targetBranch\":\"main\",\"sourceSha\":\"s1\",\"targetSha\":\"t1\",\"createdAt\":9}");
}

TEST_F(StoredRecords, JsonColumnsThatDoNotParseNameTheirIndex) {
  seed_run("r1");
  // Neither "{" nor "nope" is valid JSON, so the checks are lifted in case the tables would refuse
  // such text.
  sql("PRAGMA ignore_check_constraints = ON");
  sql("INSERT INTO orchestration_artifacts (id, run_id, kind, name, metadata_json, created_at) VALUES "
      "('art', 'r1', 'log', 'x', '{', 1)");
  sql("INSERT INTO orchestration_definitions (id, name, plan_json, created_at, updated_at) VALUES "
      "('def', 'n', 'nope', 1, 2)");
  sql("PRAGMA ignore_check_constraints = OFF");
  auto artifact = read(kArtifactColumns, "orchestration_artifacts", "id", "art", decode_artifact_row);
  ASSERT_FALSE(artifact.has_value());
  // Only the start is compared, up to the column index, which leaves the wording of the parser's
  // own message free to change.
  EXPECT_THAT(artifact.error().message, ::testing::StartsWith("Conversion error from type Text at index: 8, "));
  auto definition = read(kDefinitionColumns, "orchestration_definitions", "id", "def", decode_definition_row);
  ASSERT_FALSE(definition.has_value());
  // The index is the place of plan_json in the select list, so a column added before it shifts
  // this number.
  EXPECT_THAT(definition.error().message, ::testing::StartsWith("Conversion error from type Text at index: 5, "));
}

// Pinned vectors: keys already stored must be reproducible.
TEST(MergeOperationKey, LengthPrefixedFieldsUnderTheFrozenLabel) {
  const MergeOperationIdentity base{"r1", "a", 12, "feature/a", "main", "1111", "2222"};
  EXPECT_EQ(merge_operation_key(base), "94370c9b1a4fa298d017e7095c03a988897df9a6017c961131b3da32158b7762");
  EXPECT_EQ(merge_operation_key(base), merge_operation_key(base));
  MergeOperationIdentity moved = base;
  // Step a with attempt 12 and step a1 with attempt 2 both read a12 when simply joined. Length
  // prefixes keep the two apart, so the keys must differ.
  moved.step_id = "a1";
  moved.attempt = 2;
  EXPECT_EQ(merge_operation_key(moved), "1532ac1136e3d75ddcf7da18818b6ebaf2df7ccb5f46ac75b83c639c6cb28e26");
  MergeOperationIdentity swapped = base;
  // Both hashes have four characters, so the lengths stay the same and only the position of each
  // field can change the key.
  swapped.source_sha = base.target_sha;
  swapped.target_sha = base.source_sha;
  MergeOperationIdentity shifted = base;
  // Moves one character across a field border: r1 with a and r with 1a both join to r1a.
  shifted.run_id = "r";
  shifted.step_id = "1a";
  for (const auto& other : {swapped, shifted}) EXPECT_NE(merge_operation_key(other), merge_operation_key(base));
}

}  // namespace
}  // namespace qz::orchestration
