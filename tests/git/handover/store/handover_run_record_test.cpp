/*
 * Pins the exact JSON text of a handover run record, compared byte for byte: keys in camelCase,
 * fields in the order the record is initialised, and null written for an absent optional rather
 * than the key being dropped.
 */
#include "git/handover/store/handover_run_record.hpp"

#include "core/json/codec.hpp"

namespace qz::git {
namespace {

TEST(HandoverRunRecordTest, GoldenJson) {
  HandoverRunRecord run{"h1", "s1", std::nullopt, "/p", "/p", "main", "codex", "reserved", "active", std::nullopt,
                        "t0", "t1"};
  EXPECT_EQ(json::encode_text(run),
            R"({"runId":"h1","sourceSessionId":"s1","targetSessionId":null,"sourceWorkspacePath":"/p",)"
            R"("sourceWorkspaceKey":"/p","sourceBranch":"main","targetProvider":"codex","phase":"reserved",)"
            R"("status":"active","recoverySnapshot":null,"createdAt":"t0","updatedAt":"t1"})");
}

}  // namespace
}  // namespace qz::git
