// The expert git view's commands through the real bridge: the structured
// failure as the rejection body, records as the interface reads them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bridge_call_fixture.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "support/git_repo.hpp"
#include "../git/expert/expert_test_support.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::lib {
namespace {

// Runs the expert git view's commands against temporary repositories and checks the status and
// JSON of each reply. The fixture sends a command name with a JSON argument object;
// project_argument builds the smallest such object, and the remote and tag test extends it with
// further fields. Reads are compared with what git itself reports. Writes run as a chain in which
// a reply's proof becomes the next call's expectedProof, so their order matters. Failures arrive
// as status 422 with a JSON object holding kind, message, raw and files.
class GitExpertBridgeTest : public qz::testing::BridgeCallFixture {
 protected:
  // The escaped path brings its own quotes, so none are added here. The closing brace must stay
  // the last character, because the remote and tag test cuts it off to append more fields.
  static std::string project_argument(const std::filesystem::path& folder) {
    std::string path;
    json::write_escaped_string(path, folder.string());
    return R"({"projectPath":)" + path + "}";
  }
};

TEST_F(GitExpertBridgeTest, SnapshotAndSequencerStateAnswer) {
  qz::testing::GitRepo repo("sha256");
  repo.commit_file("a.txt", "a\n");
  // An annotated tag is an object of its own, so its refOid differs from the commit it points to
  // in targetOid. A lightweight tag would make the two equal.
  repo.git("tag -a -m note v1");

  auto reply = call("get_git_expert_snapshot", project_argument(repo.path()));
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto snapshot = json::parse(reply.body);
  ASSERT_TRUE(snapshot.has_value());
  const auto& refs = *snapshot->find("refs")->as_array();
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(*refs[1].find("fullRef")->as_string(), "refs/tags/v1");
  EXPECT_NE(*refs[1].find("refOid")->as_string(), *refs[1].find("targetOid")->as_string());
  EXPECT_EQ(*snapshot->find("branch")->as_string(), "main");

  reply = call("get_git_sequencer_state", project_argument(repo.path()));
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The whole body is compared as text, so a changed key order or a null field left out fails here
  // too.
  EXPECT_EQ(reply.body, R"({"inProgress":false,"kind":null,"conflictedFiles":[],"remainingSteps":0,"proof":null})");

  qz::testing::ScopedTempDir plain;
  reply = call("get_git_expert_snapshot", project_argument(plain.path()));
  EXPECT_EQ(reply.status, 422);
  EXPECT_EQ(reply.body, R"({"kind":"notARepo","message":"This folder is not a Git repository.","raw":"","files":[]})");
}

// A cherry-pick stopped on a conflict, its ORIG_HEAD a link: one naming a
// file of the git folder is read through, as git reads it; one naming a file
// elsewhere is never read as the repository's own.
TEST_F(GitExpertBridgeTest, ASequencerFileLinkedOutsideTheGitFolderIsNeverRead) {
  qz::testing::GitRepo repo("sha256");
  repo.commit_file("a.txt", "a\n");
  repo.git("switch -q -c other");
  repo.commit_file("a.txt", "other\n");
  repo.git("switch -q main");
  repo.commit_file("a.txt", "main\n");
  // Both branches changed the same line of a.txt, "a" to "other" and "a" to "main", so the pick
  // stops on a conflict. Git then exits non-zero, which "|| true" hides from the helper.
  repo.git("cherry-pick other >/dev/null 2>&1 || true");
  const auto orig_head = repo.path() / ".git" / "ORIG_HEAD";
  std::filesystem::remove(orig_head);
  // A relative link target resolves from the link's own folder, so this one leads to
  // .git/refs/heads/main, whose content is the SHA expected below.
  std::filesystem::create_symlink("refs/heads/main", orig_head);
  std::string main_head = repo.git_output("rev-parse main");
  // Drops the newline of git's output, since the SHA is pasted into a JSON string below.
  main_head.pop_back();

  auto reply = call("get_git_sequencer_state", project_argument(repo.path()));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find(R"("kind":"cherryPick")"), std::string::npos) << reply.body;
  EXPECT_NE(reply.body.find(R"("originalHeadSha":")" + main_head + R"(")"),
            std::string::npos)
      << reply.body;

  qz::testing::ScopedTempDir outside;
  std::ofstream(outside.path() / "private") << "not the repository's\n";
  // Removes the link itself, not its target, so the main branch's ref file survives.
  std::filesystem::remove(orig_head);
  std::filesystem::create_symlink(outside.path() / "private", orig_head);
  reply = call("get_git_sequencer_state", project_argument(repo.path()));
  EXPECT_EQ(reply.status, 422);
  // The raw text names the link inside the git folder, and nothing of the outside file's content
  // appears in the reply.
  EXPECT_EQ(reply.body, R"({"kind":"unknown","message":"Couldn't fingerprint Git's in-progress operation state.",)"
                        R"("raw":")" + orig_head.string() + R"( leads outside the Git folder","files":[]})");
}

// Remotes, upstream, tags and a force push, each write fed with the record
// the listing before it answered, as the interface does.
TEST_F(GitExpertBridgeTest, RemoteTagAndForcePushCommandsAnswer) {
  qz::testing::RepoWithOrigin fixture;
  const std::string project = project_argument(fixture.path());
  const std::string base = project.substr(0, project.size() - 1);  // without the closing brace
  // Gives the field back as JSON text, strings with their quotes and objects whole, so it can be
  // pasted into the next call unchanged. The key must exist.
  const auto field = [](const json::Value& value, const char* key) { return json::to_string(*value.find(key)); };
  // Extra arguments must start with a comma, or be empty, as they follow the project path
  // directly. The checks are EXPECT because ASSERT cannot be used in a lambda that returns a
  // value.
  const auto answer = [&](const std::string& name, const std::string& arguments) {
    auto reply = call(name, base + arguments + "}");
    EXPECT_EQ(reply.status, 200) << name << ": " << reply.body;
    auto value = json::parse(reply.body);
    EXPECT_TRUE(value.has_value()) << reply.body;
    return value.has_value() ? *value : json::Value();
  };

  auto listed = answer("list_git_remotes", "");
  auto added = answer("add_git_remote", R"(,"name":"mirror","fetchUrl":"https://u:pw@host/m.git","expectedProof":)" +
                                            field(listed, "proof"));
  EXPECT_EQ(json::to_string(*added.find("remote")->find("fetchUrl")), R"("https://***@host/m.git")");
  // Sends back the masked URL, as an interface that only ever saw that form would. The config
  // check below shows that the stored credentials survive and are not overwritten by the
  // asterisks.
  auto updated = answer("update_git_remote", R"(,"name":"mirror","fetchUrl":"https://***@host/m.git","pushUrl":null,)"
                                             R"("expectedProof":)" + field(added, "proof"));
  EXPECT_EQ(fixture.repo().git_output("config remote.mirror.url"), "https://u:pw@host/m.git\n");
  auto removed = answer("remove_git_remote", R"(,"name":"mirror","expectedProof":)" + field(updated, "proof"));
  EXPECT_EQ(json::to_string(*removed.find("remote")), "null");

  const std::string head = qz::testing::git_line(fixture.repo(), "rev-parse HEAD");
  auto upstream = answer("set_git_upstream",
                         R"(,"localBranch":["localBranch","main",")" + head + R"("],"remoteBranch":{"kind":"remoteBranch",)"
                         R"("name":"origin/main","oid":")" + head + R"("},"expectedProof":)" + field(removed, "proof"));
  EXPECT_EQ(json::to_string(*upstream.find("proof")->find("upstream")), R"("origin/main")");

  auto tags = answer("list_git_tags", "");
  auto created = answer("create_git_tag", R"(,"name":"v1","target":{"kind":"commit","name":")" + head + R"(","oid":")" +
                                              head + R"("},"kind":"annotated","annotation":"One","expectedProof":)" +
                                              field(tags, "proof"));
  const std::string tag = field(created, "tag");
  // Pushing a tag is checked against the remotes' proof, not the tags', so the remotes are listed
  // again. The later delete still uses the proof from the tag's creation, which the push leaves
  // valid.
  auto remote_proof = answer("list_git_remotes", "");
  answer("push_git_tag", R"(,"remoteName":"origin","expectedTag":)" + tag + R"(,"expectedRemoteProof":)" +
                             field(remote_proof, "proof"));
  auto deleted = answer("delete_git_tag", R"(,"expectedTag":)" + tag + R"(,"expectedProof":)" + field(created, "proof"));
  EXPECT_EQ(json::to_string(*deleted.find("tag")), "null");

  // Amending replaces the commit already on origin, so main no longer descends from origin/main
  // and an ordinary push would be rejected as not a fast-forward.
  fixture.repo().git("commit -q --amend -m rewritten");
  const std::string rewritten = qz::testing::git_line(fixture.repo(), "rev-parse HEAD");
  remote_proof = answer("list_git_remotes", "");
  auto prepared = answer("prepare_force_push", R"(,"remoteName":"origin","localBranch":["localBranch","main",")" +
                                                   rewritten + R"("],"expectedProof":)" + field(remote_proof, "proof"));
  // Uses call directly because answer expects status 200, so the closing brace is part of the
  // literal here. Only the letter case of the confirmation is wrong: "ORIGIN/MAIN" is refused
  // where "origin/main" passes below.
  auto refused = call("force_push_with_lease", base + R"(,"expectedProof":)" + json::to_string(prepared) +
                                                   R"(,"typedConfirmation":"FORCE PUSH ORIGIN/MAIN"})");
  EXPECT_EQ(refused.status, 422);
  EXPECT_NE(refused.body.find(R"("kind":"protectedBranch")"), std::string::npos) << refused.body;
  // The same prepared record is sent again, so a refused confirmation must not use it up.
  auto pushed = answer("force_push_with_lease", R"(,"expectedProof":)" + json::to_string(prepared) +
                                                    R"(,"typedConfirmation":"FORCE PUSH origin/main")");
  EXPECT_EQ(json::to_string(*pushed.find("pushedSha")), "\"" + rewritten + "\"");
  EXPECT_EQ(fixture.remote_tip("main"), rewritten);
}

}  // namespace
}  // namespace qz::lib
