// The expert git view's history and stash commands through the real bridge,
// each at least once, with the records passed back as the interface does.

#include <gtest/gtest.h>

#include "bridge_call_fixture.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::lib {
namespace {

// Runs git commands through the bridge against a scratch repository and feeds the JSON of one
// reply into the next request. The body of a preview call goes back whole as the expectedPreview
// of an execute or start call, and stash and sequence commands carry a proof read from an earlier
// reply. Both tests build the history they need first, because the expected counts, conflicts and
// messages follow from it.
class GitHistoryBridgeTest : public qz::testing::BridgeCallFixture {
 protected:
  // The arguments are pasted straight after the project member, so they must be empty or begin
  // with a comma. A status other than 200 is recorded without stopping the test, and the body is
  // returned either way.
  std::string call_ok(const std::string& name, const std::string& arguments) {
    auto reply = call(name, "{" + project_ + arguments + "}");
    EXPECT_EQ(reply.status, 200) << name << ": " << reply.body;
    return reply.body;
  }
  // Gives the member as JSON text, so a string keeps its quotes: expectations compare with the
  // quoted form, and an oid or proof can be pasted into a request as it is. A missing key or
  // unreadable body gives null.
  std::string member(const std::string& body, const std::string& key) {
    auto parsed = json::parse(body);
    if (!parsed.has_value() || parsed->find(key) == nullptr) return "null";
    return json::to_string(*parsed->find(key));
  }
  std::string proof() { return member(call_ok("get_git_changes", ""), "proof"); }
  // Cuts the output at its first newline, since the id is placed inside a JSON string.
  std::string head(const std::string& rev = "HEAD") {
    std::string text = repo_.git_output("rev-parse " + rev);
    return text.substr(0, text.find('\n'));
  }

  // Members are initialised in this order: lock_home_ needs the path of home_, and project_ reads
  // repo_, so neither pair may be swapped.
  qz::testing::ScopedTempDir home_;
  qz::testing::ScopedEnv lock_home_{"QUILLARBOR_HOME", home_.path().string()};
  qz::testing::GitRepo repo_{"sha256"};
  std::string project_ = [this] {
    std::string path;
    json::write_escaped_string(path, repo_.path().string());
    return R"("projectPath":)" + path;
  }();
};

TEST_F(GitHistoryBridgeTest, CompareCherryPickRevertAndRebase) {
  repo_.commit_file("a.txt", "a\n", "base");
  repo_.git("checkout -q -b topic");
  repo_.commit_file("t.txt", "t\n", "topic file");
  repo_.git("checkout -q main");
  repo_.commit_file("m.txt", "m\n", "main file");
  const std::string main_ref = R"({"kind":"localBranch","name":"main","oid":")" + head("main") + "\"}";
  const std::string topic_ref = R"({"kind":"localBranch","name":"topic","oid":")" + head("topic") + "\"}";

  // Each branch has one commit after the shared base, hence one ahead and one behind.
  const std::string compared =
      call_ok("compare_git_refs", R"(,"base":)" + main_ref + R"(,"head":)" + topic_ref + R"(,"maxCommits":5)");
  EXPECT_NE(compared.find(R"("ahead":1,"behind":1)"), std::string::npos) << compared;
  auto negative = call("compare_git_refs",
                       "{" + project_ + R"(,"base":)" + main_ref + R"(,"head":)" + topic_ref + R"(,"maxCommits":-1})");
  EXPECT_EQ(negative.status, 422);

  const std::string pick = call_ok("preview_cherry_pick", R"(,"commitOid":")" + head("topic") + "\"");
  EXPECT_NE(pick.find(R"("operation":"cherryPick")"), std::string::npos);
  const std::string picked = call_ok("execute_cherry_pick", R"(,"expectedPreview":)" + pick);
  EXPECT_NE(picked.find("on branch 'main'."), std::string::npos) << picked;

  const std::string revert = call_ok("preview_revert_commit", R"(,"commitOid":")" + head() + "\"");
  // A revert preview is refused by the cherry-pick command. The same preview is then accepted by
  // its own command, so the refusal must not use it up.
  auto crossed = call("execute_cherry_pick", "{" + project_ + R"(,"expectedPreview":)" + revert + "}");
  EXPECT_EQ(crossed.status, 422);
  EXPECT_EQ(member(crossed.body, "kind"), R"("stalePreview")");
  const std::string reverted = call_ok("execute_revert_commit", R"(,"expectedPreview":)" + revert);
  EXPECT_NE(reverted.find("Reverted commit"), std::string::npos) << reverted;

  repo_.git("checkout -q topic");
  // The pick and the revert have both moved main, so the oid in main_ref is out of date and the
  // reference is built again.
  const std::string onto = R"({"kind":"localBranch","name":"main","oid":")" + head("main") + "\"}";
  const std::string rebase = call_ok("preview_git_rebase", R"(,"onto":)" + onto + R"(,"maxCommits":200)");
  const std::string started = call_ok("start_git_rebase", R"(,"expectedPreview":)" + rebase);
  EXPECT_NE(started.find("Rebased branch 'topic' onto 'main'."), std::string::npos) << started;
}

TEST_F(GitHistoryBridgeTest, StashesAndTheSequenceCommands) {
  repo_.commit_file("conflict.txt", "base\n", "base");
  repo_.write("conflict.txt", "stashed\n");
  const std::string created =
      call_ok("create_git_stash", R"(,"message":"wip","includeUntracked":false,"expectedProof":)" + proof());
  const std::string oid = member(member(created, "stash"), "oid");
  EXPECT_NE(call_ok("list_git_stashes", "").find(oid), std::string::npos);
  call_ok("apply_git_stash", R"(,"stashOid":)" + oid + R"(,"expectedProof":)" + proof());
  // Puts the file back to its committed text, so the pop does not meet the change that the apply
  // just wrote.
  repo_.git("checkout -q -- conflict.txt");
  call_ok("pop_git_stash", R"(,"stashOid":)" + oid + R"(,"expectedProof":)" + proof());
  repo_.git("checkout -q -- conflict.txt");
  repo_.write("conflict.txt", "again\n");
  const std::string second =
      call_ok("create_git_stash", R"(,"message":"","includeUntracked":false,"expectedProof":)" + proof());
  const std::string dropped = call_ok(
      "drop_git_stash", R"(,"stashOid":)" + member(member(second, "stash"), "oid") + R"(,"expectedProof":)" + proof());
  EXPECT_EQ(member(dropped, "message"), R"("Removed the reviewed stash.")");

  // A cherry-pick stopped on a conflict: skip refused, continue refused
  // while unmerged, abort restores.
  repo_.git("checkout -q -b topic");
  // Both branches rewrite the only line of the file, "base" to "topic" here and to "main" below,
  // so picking one onto the other must conflict.
  repo_.commit_file("conflict.txt", "topic\n", "topic");
  repo_.git("checkout -q main");
  repo_.commit_file("conflict.txt", "main\n", "main");
  const std::string pick = call_ok("preview_cherry_pick", R"(,"commitOid":")" + head("topic") + "\"");
  // Uses the plain call because call_ok would demand status 200.
  auto stopped = call("execute_cherry_pick", "{" + project_ + R"(,"expectedPreview":)" + pick + "}");
  EXPECT_EQ(member(stopped.body, "kind"), R"("mergeConflict")");
  // One sequencer proof serves all three commands below, so the refused skip and continue must
  // leave it valid for the abort.
  const std::string sequence = member(call_ok("get_git_sequencer_state", ""), "proof");
  auto skip = call("skip_git_sequence", "{" + project_ + R"(,"expectedProof":)" + sequence + "}");
  EXPECT_EQ(member(skip.body, "raw"), R"("active sequencer: CherryPick")");
  auto carry_on = call("continue_git_sequence", "{" + project_ + R"(,"expectedProof":)" + sequence + "}");
  EXPECT_EQ(member(carry_on.body, "raw"), R"("unmerged index entries remain")");
  const std::string aborted = call_ok("abort_git_sequence", R"(,"expectedProof":)" + sequence);
  EXPECT_EQ(member(aborted, "message"), R"("Aborted the pending cherry-pick operation.")");
}

}  // namespace
}  // namespace qz::lib
