// A project holding a nested repository that has no commit yet ("git init"
// in a folder of it): git status lists that folder as one untracked entry,
// and every command that proves the working tree still works, through the
// real bridge, for the project's other files.

#include <gtest/gtest.h>

#include <string>

#include "bridge_call_fixture.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "support/git_repo.hpp"

namespace qz::lib {
namespace {

class NestedRepositoryBridgeTest : public qz::testing::BridgeCallFixture {
 protected:
  void SetUp() override {
    BridgeCallFixture::SetUp();
    repo_.commit_file("a.txt", "a\n");
    repo_.write("a.txt", "changed\n");
    repo_.git("init -q nested");
    repo_.write("nested/f", "n\n");
  }

  // The answer of a call that must succeed, as the interface reads it.
  json::Value answer(const std::string& name, const std::string& arguments) {
    std::string path;
    json::write_escaped_string(path, repo_.path().string());
    auto reply = call(name, R"({"projectPath":)" + path + arguments + "}");
    EXPECT_EQ(reply.status, 200) << name << ": " << reply.body;
    auto value = json::parse(reply.body);
    EXPECT_TRUE(value.has_value()) << reply.body;
    return value.has_value() ? std::move(*value) : json::Value();
  }

  // The JSON of one field of an answer ("missing" when it has none).
  static std::string field(const json::Value& value, const char* key) {
    const auto* found = value.find(key);
    return found != nullptr ? json::to_string(*found) : "missing";
  }
  static std::string proof_of(const json::Value& value) { return field(value, "proof"); }

  qz::testing::GitRepo repo_;
};

// The preview of a tracked file's discard answers with a proof, the proof
// moves when a file inside the nested folder changes, and the discard fed
// the current preview restores the file and leaves the nested folder alone.
TEST_F(NestedRepositoryBridgeTest, TheDiscardOfATrackedFileIsPreviewedAndDone) {
  const auto listed = answer("get_git_changes", "");
  EXPECT_EQ(field(listed, "untrackedCount"), "1");
  EXPECT_NE(field(listed, "files").find(R"("path":"nested/")"), std::string::npos);

  const auto preview = answer("discard_git_path_preview", R"(,"path":"a.txt")");
  EXPECT_EQ(field(preview, "path"), R"("a.txt")");
  EXPECT_EQ(field(preview, "untracked"), "false");
  EXPECT_EQ(proof_of(preview), proof_of(listed));

  repo_.write("nested/f", "edited inside\n");
  const auto again = answer("discard_git_path_preview", R"(,"path":"a.txt")");
  EXPECT_NE(proof_of(again), proof_of(preview));

  std::string path;
  json::write_escaped_string(path, repo_.path().string());
  const std::string discard = R"({"projectPath":)" + path + R"(,"path":"a.txt","confirmedUntrackedDelete":false,)";
  auto stale = call("discard_git_path", discard + R"("expectedProof":)" + proof_of(preview) + "}");
  EXPECT_EQ(stale.status, 422) << stale.body;
  EXPECT_NE(stale.body.find(R"("kind":"stalePreview")"), std::string::npos) << stale.body;

  auto done = call("discard_git_path", discard + R"("expectedProof":)" + proof_of(again) + "}");
  EXPECT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(repo_.git_output("show :a.txt"), "a\n");
  EXPECT_EQ(repo_.git_output("diff --name-only"), "");
  EXPECT_EQ(repo_.git_output("status --porcelain"), "?? nested/\n");
}

// A guarded write that proves the reviewed state first: the staging of a
// tracked file with the proof its preview gave.
TEST_F(NestedRepositoryBridgeTest, AGuardedStagingTakesTheReviewedProof) {
  const auto preview = answer("discard_git_path_preview", R"(,"path":"a.txt")");
  answer("stage_git_paths", R"(,"paths":["a.txt"],"expectedProof":)" + proof_of(preview));
  EXPECT_EQ(repo_.git_output("diff --cached --name-only"), "a.txt\n");
  EXPECT_EQ(repo_.git_output("status --porcelain"), "M  a.txt\n?? nested/\n");
}

}  // namespace
}  // namespace qz::lib
