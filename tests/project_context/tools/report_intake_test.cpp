// The report intake on a real repository: which observations are accepted
// and why the others are discarded, the records the accepted ones become,
// the runtime proofs, the result fingerprint, and git's HEAD read from its
// files (loose, packed, a linked worktree, detached, and a HEAD that tries
// to leave the repository).

#include "project_context/tools/report_intake.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/crypto/sha256_hex.hpp"
#include "project_context/tools/workspace_containment.hpp"
#include "project_context/tools/workspace_git_head.hpp"
#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

namespace fs = std::filesystem;
using ::testing::MatchesRegex;

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

class ReportIntakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_.commit_file("README.md", "# Demo\n", "readme");
    head_ = trimmed(repo_.git_output("rev-parse HEAD"));
    fs::create_symlink(outside_.path(), repo_.path() / "escape");
    std::ofstream(outside_.path() / "secret.txt") << "x";
  }

  [[nodiscard]] BridgeGrant grant() const {
    return {.session_id = "session-1",
            .project_key = "pk",
            .workspace_key = "wk",
            .project_path = repo_.path().string(),
            .workspace_path = "",
            .agent_id = "claude_code"};
  }

  testing::GitRepo repo_;
  testing::ScopedTempDir outside_;
  std::string head_;
};

TEST_F(ReportIntakeTest, ObservationsAreAcceptedOrDiscardedWithTheirReason) {
  struct Case {
    const char* name;
    ObservationInput observation;
    const char* reason;  // nullptr: accepted
  };
  auto with_paths = [](std::size_t count) {
    ObservationInput observation{.claim = "many paths"};
    for (std::size_t i = 0; i < count; ++i) observation.paths.push_back("src/f" + std::to_string(i) + ".rs");
    return observation;
  };
  auto with_evidence = [](EvidenceInput evidence) {
    return ObservationInput{.claim = "cited", .evidence = {std::move(evidence)}};
  };
  const std::vector<Case> cases = {
      {"accepted", {.claim = "  The  build\tneeds make  ", .paths = {"planned/new.rs"}}, nullptr},
      {"white space only", {.claim = " \n\t "}, "empty_claim"},
      {"600 characters", {.claim = std::string(600, 'a')}, nullptr},
      {"601 characters", {.claim = std::string(601, 'b')}, "claim_too_long"},
      {"16 paths", with_paths(16), nullptr},
      {"17 paths", with_paths(17), "unsupported_or_stale"},
      {"absolute path", {.claim = "c1", .paths = {"/etc/passwd"}}, "path_outside_workspace"},
      {"back-slash path", {.claim = "c2", .paths = {"\\server\\x"}}, "path_outside_workspace"},
      {"home path", {.claim = "c3", .paths = {"~/x"}}, "path_outside_workspace"},
      {"drive letter", {.claim = "c4", .paths = {"C:work"}}, "path_outside_workspace"},
      {"parent segment", {.claim = "c5", .paths = {"src/../../x"}}, "path_outside_workspace"},
      {"link leading out", {.claim = "c6", .paths = {"escape/secret.txt"}}, "path_outside_workspace"},
      {"missing evidence file", with_evidence({.path = "nope.md"}), "unsupported_or_stale"},
      {"evidence at HEAD", with_evidence({.path = "README.md", .commit_or_fingerprint = head_}), nullptr},
      {"stale evidence", with_evidence({.path = "README.md", .commit_or_fingerprint = "0123abc"}),
       "unsupported_or_stale"},
      {"duplicate of the first", {.claim = "The build needs make"}, "duplicate"},
  };
  ReportInput report{.task_outcome = " Completed "};
  for (const auto& c : cases) report.observations.push_back(c.observation);
  for (int i = 0; i < 5; ++i) report.observations.push_back({.claim = "late " + std::to_string(i)});
  // Positions 16 to 19 are still examined; from 20 on none is.
  const auto result = collect_reported_observations(report, grant());

  std::map<std::size_t, std::string> discarded;
  for (const auto& item : result.discarded) discarded[item.index] = item.reason;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    if (cases[i].reason == nullptr) {
      EXPECT_FALSE(discarded.contains(i)) << discarded[i];
    } else {
      EXPECT_EQ(discarded[i], cases[i].reason);
    }
  }
  EXPECT_FALSE(discarded.contains(16));
  EXPECT_EQ(discarded[20], "too_many_observations");
  ASSERT_EQ(result.accepted.size(), 8U);

  const AgentObservation& first = result.accepted.front();
  EXPECT_THAT(first.id, MatchesRegex("obs-[0-9a-f]{32}"));
  EXPECT_THAT(first.claim.id, MatchesRegex("claim-[0-9a-f]{32}"));
  EXPECT_EQ(first.claim.claim_text, "The build needs make");
  EXPECT_EQ(first.claim.authority, SourceType::kAgentObservation);
  EXPECT_EQ(first.claim.status, ClaimStatus::kProvisional);
  EXPECT_EQ(first.claim.source_fingerprint, crypto::sha256_hex("The build needs make"));
  EXPECT_EQ(first.claim.scope.paths, std::vector<std::string>{"planned/new.rs"});
  EXPECT_EQ(first.task_outcome, "completed");
  EXPECT_EQ(first.branch, "main");
  EXPECT_EQ(first.head, head_);
  EXPECT_THAT(first.recorded_at, MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\\.[0-9]{3}Z"));
}

TEST_F(ReportIntakeTest, EvidenceReferencesNameTheFileTheyCite) {
  ReportInput report{
      .observations = {{.claim = "cited",
                        .evidence = {{.path = "README.md", .line = 12},
                                     {.commit_or_fingerprint = "   "},
                                     {.commit_or_fingerprint = "token ghp_abcdefghijklmnopqrstuvwxyz0123456789"}}}}};
  const auto result = collect_reported_observations(report, grant());
  ASSERT_EQ(result.accepted.size(), 1U);
  const auto& refs = result.accepted[0].claim.evidence_refs;
  ASSERT_EQ(refs.size(), 3U);
  EXPECT_THAT(refs[0].id, MatchesRegex("ev-[0-9a-f]{32}"));
  EXPECT_EQ(refs[0].source_uri, "agent_report:README.md");
  EXPECT_EQ(refs[0].line_start, 12U);
  EXPECT_EQ(refs[0].line_end, 12U);
  EXPECT_EQ(refs[0].content_hash, crypto::sha256_hex("# Demo\n"));
  EXPECT_EQ(refs[0].revision, refs[0].content_hash);
  EXPECT_EQ(refs[1].source_uri, "agent_report");
  EXPECT_FALSE(refs[1].path.has_value());
  EXPECT_FALSE(refs[1].revision.has_value());
  ASSERT_TRUE(refs[2].revision.has_value());
  EXPECT_THAT(*refs[2].revision, ::testing::Not(::testing::HasSubstr("ghp_abcdefghijklmnopqrstuvwxyz0123456789")));
}

TEST(ReportWordsTest, OutcomesKindsAndProofs) {
  EXPECT_EQ(normalize_task_outcome("COMPLETED"), "completed");
  EXPECT_EQ(normalize_task_outcome(" failed"), "failed");
  EXPECT_EQ(normalize_task_outcome(""), "partial");
  EXPECT_EQ(normalize_task_outcome("done"), "partial");
  EXPECT_EQ(parse_observation_kind(" Landmine "), ClaimType::kLandmine);
  EXPECT_EQ(parse_observation_kind("observation"), ClaimType::kObservation);
  EXPECT_EQ(parse_observation_kind("rumour"), ClaimType::kObservation);
  EXPECT_EQ(parse_observation_kind(std::nullopt), ClaimType::kObservation);

  std::vector<RuntimeProofInput> proofs = {{.command_or_check = "make test", .outcome = "PASSED"},
                                           {.command_or_check = "  ", .outcome = "passed"},
                                           {.command_or_check = "make test", .outcome = "unavailable"}};
  for (int i = 0; i < 22; ++i) proofs.push_back({.command_or_check = "cargo test", .outcome = "passed"});
  agents::CommandResultLedger ledger;
  const auto recorded = collect_runtime_proofs(proofs, {.session_id = "s"}, ledger);
  EXPECT_TRUE(recorded.verified.empty());
  ASSERT_EQ(recorded.provisional.size(), 18U);  // the first 20 examined, two of them left out
  EXPECT_EQ(recorded.provisional[0].outcome, "unavailable");
  EXPECT_THAT(recorded.provisional[0].id, MatchesRegex("proof-[0-9a-f]{32}"));
}

// A proof is verified only by a result the ledger still holds for the same
// session, reference, command, outcome and scope; the match consumes it.
TEST(ReportWordsTest, ProofsCitingARecordedResultAreVerifiedOnce) {
  agents::CommandResultLedger ledger;
  const agents::CommandResultProvenance provenance{
      .scope = "crates/a",
      .project_key = "p",
      .workspace_key = "w",
      .version = {.is_git = true, .branch = "main", .head_commit = std::string(40, 'a'), .workspace_generation = 3}};
  ledger.record({.session_id = "s", .evidence_ref = "toolu_1", .command = "cargo test", .outcome = "passed",
                 .provenance = provenance});
  const BridgeGrant grant{.session_id = "s", .project_key = "p", .workspace_key = "w"};
  const RuntimeProofInput cited{
      .command_or_check = " cargo   test ", .outcome = "passed", .scope = "mine", .evidence_ref = " toolu_1 "};
  const std::vector<RuntimeProofInput> proofs = {
      {.command_or_check = "cargo test", .outcome = "failed", .evidence_ref = "toolu_1"},  // other outcome
      cited, cited};
  const auto recorded = collect_runtime_proofs(proofs, grant, ledger);
  ASSERT_EQ(recorded.verified.size(), 1U);
  const RuntimeProofRecord& verified = recorded.verified[0];
  EXPECT_TRUE(verified.verified);
  EXPECT_EQ(verified.command_or_check, "cargo test");
  EXPECT_EQ(verified.scope, "crates/a");
  EXPECT_EQ(verified.evidence_ref, canonical_result_reference("s", "toolu_1"));
  EXPECT_EQ(verified.provenance, provenance);
  ASSERT_EQ(recorded.provisional.size(), 2U);
  EXPECT_EQ(recorded.provisional[1].scope, "mine");
  EXPECT_FALSE(recorded.provisional[1].evidence_ref.has_value());
  EXPECT_EQ(ledger.size(), 0U);

  // Without both scope keys nothing is matched, and the entry stays.
  ledger.record({.session_id = "s", .evidence_ref = "toolu_2", .command = "cargo test", .outcome = "passed",
                 .provenance = provenance});
  const auto unscoped =
      collect_runtime_proofs({{.command_or_check = "cargo test", .outcome = "passed", .evidence_ref = "toolu_2"}},
                             {.session_id = "s", .project_key = "p", .workspace_key = " "}, ledger);
  EXPECT_TRUE(unscoped.verified.empty());
  EXPECT_EQ(ledger.size(), 1U);
}

TEST(ResultFingerprintTest, BindsAReferenceToItsSession) {
  EXPECT_EQ(kResultFingerprintLabel.size(), 29U);
  // A frozen vector: changing the label breaks every stored fingerprint.
  EXPECT_EQ(canonical_result_reference("session-1", "tool-use-42"),
            "pc-result-sha256:b87eba3a492ce3da664f644f6393d750f6ec1d7ff6fcc2322d6a97ecce3751ac");
  EXPECT_EQ(canonical_result_reference(" session-1 ", " tool-use-42 "),
            canonical_result_reference("session-1", "tool-use-42"));
  EXPECT_NE(canonical_result_reference("session-2", "tool-use-42"),
            canonical_result_reference("session-1", "tool-use-42"));
  const std::string upper = "pc-result-sha256:" + std::string(64, 'A');
  EXPECT_EQ(canonical_result_reference("s", upper), upper);
  EXPECT_NE(canonical_result_reference("s", upper.substr(0, upper.size() - 1)), upper.substr(0, upper.size() - 1));
  EXPECT_TRUE(canonical_result_reference("s", std::string(200, 'r')).has_value());
  EXPECT_FALSE(canonical_result_reference("s", std::string(201, 'r')).has_value());
  EXPECT_FALSE(canonical_result_reference(" ", "ref").has_value());
  EXPECT_FALSE(canonical_result_reference("s", "  ").has_value());
}

TEST(WorkspaceGitHeadTest, ReadsGitsOwnFiles) {
  testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n", "first");
  const std::string head = trimmed(repo.git_output("rev-parse HEAD"));
  const fs::path git_dir = repo.path() / ".git";
  EXPECT_EQ(read_workspace_git_head(repo.path().string()).head, head);  // loose
  EXPECT_EQ(read_workspace_git_head(repo.path().string()).branch, "main");
  EXPECT_EQ(read_workspace_git_head((repo.path() / "sub" / "deeper").string()).head, head);

  repo.git("worktree add -q -b side " + (repo.path() / "wt").string());
  const auto linked = read_workspace_git_head((repo.path() / "wt").string());
  EXPECT_EQ(linked.branch, "side");
  EXPECT_EQ(linked.head, head);

  repo.git("pack-refs --all");
  ASSERT_FALSE(fs::exists(git_dir / "refs" / "heads" / "main"));
  EXPECT_EQ(read_workspace_git_head(repo.path().string()).head, head);           // packed
  EXPECT_EQ(read_workspace_git_head((repo.path() / "wt").string()).head, head);  // packed, through commondir

  repo.git("checkout -q --detach");
  const auto detached = read_workspace_git_head(repo.path().string());
  EXPECT_FALSE(detached.branch.has_value());
  EXPECT_EQ(detached.head, head);

  for (const char* crafted : {"ref: ../../../../etc/hostname", "ref: refs/../../config", "ref: /etc/hostname"}) {
    SCOPED_TRACE(crafted);
    std::ofstream(git_dir / "HEAD", std::ios::trunc) << crafted << "\n";
    const auto read = read_workspace_git_head(repo.path().string());
    EXPECT_FALSE(read.head.has_value());
    EXPECT_FALSE(read.branch.has_value());
  }
  EXPECT_FALSE(read_workspace_git_head(" ").head.has_value());

  // A link among git's files is read while what it names stays in the git
  // folder; a file elsewhere is never taken for the repository's.
  testing::ScopedTempDir outside;
  std::ofstream(git_dir / "kept-head") << head << "\n";
  std::ofstream(outside.path() / "HEAD") << std::string(40, 'd') << "\n";
  fs::remove(git_dir / "HEAD");
  fs::create_symlink("kept-head", git_dir / "HEAD");
  EXPECT_EQ(read_workspace_git_head(repo.path().string()).head, head);
  fs::remove(git_dir / "HEAD");
  fs::create_symlink(outside.path() / "HEAD", git_dir / "HEAD");
  EXPECT_FALSE(read_workspace_git_head(repo.path().string()).head.has_value());
  fs::rename(git_dir / "packed-refs", outside.path() / "packed-refs");
  fs::create_symlink(outside.path() / "packed-refs", git_dir / "packed-refs");
  EXPECT_FALSE(lookup_packed_ref(git_dir, "refs/heads/main").has_value());
  fs::remove(git_dir / "packed-refs");

  std::ofstream(git_dir / "packed-refs", std::ios::trunc)
      << "# pack-refs with: peeled fully-peeled sorted \r\n"
      << std::string(40, 'e') << " refs/tags/v1\r\n^" << std::string(40, 'f') << "\r\n"
      << head << " refs/heads/main\r\n";
  EXPECT_EQ(lookup_packed_ref(git_dir, "refs/heads/main"), head);
  EXPECT_EQ(lookup_packed_ref(git_dir, "refs/tags/v1"), std::string(40, 'e'));
  EXPECT_FALSE(lookup_packed_ref(git_dir, "refs/heads/none").has_value());
}

TEST(WorkspaceContainmentTest, EmptyRootChecksOnlyTheForm) {
  EXPECT_EQ(contained_relative_path("src\\a.rs", ""), "src/a.rs");
  EXPECT_EQ(contained_relative_path("./src//b.rs", ""), "src/b.rs");
  EXPECT_FALSE(contained_relative_path("../x", "").has_value());
  // A drive form is a colon as the second character, whatever its bytes.
  EXPECT_FALSE(contained_relative_path("\u00e9:x", "").has_value());
  EXPECT_EQ(contained_relative_path("\u00e9x:y", ""), "\u00e9x:y");
  EXPECT_EQ(filter_workspace_paths({"a", "./a", "b", "/c"}, ""), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace qz::project_context
