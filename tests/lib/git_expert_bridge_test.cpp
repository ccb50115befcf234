// The expert git view's commands through the real bridge: the structured
// failure as the rejection body, records as the interface reads them.

#include <gtest/gtest.h>

#include "bridge_call_fixture.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::lib {
namespace {

class GitExpertBridgeTest : public qz::testing::BridgeCallFixture {
 protected:
  static std::string project_argument(const std::filesystem::path& folder) {
    std::string path;
    json::write_escaped_string(path, folder.string());
    return R"({"projectPath":)" + path + "}";
  }
};

TEST_F(GitExpertBridgeTest, SnapshotAndSequencerStateAnswer) {
  qz::testing::GitRepo repo("sha256");
  repo.commit_file("a.txt", "a\n");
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
  EXPECT_EQ(reply.body, R"({"inProgress":false,"kind":null,"conflictedFiles":[],"remainingSteps":0,"proof":null})");

  qz::testing::ScopedTempDir plain;
  reply = call("get_git_expert_snapshot", project_argument(plain.path()));
  EXPECT_EQ(reply.status, 422);
  EXPECT_EQ(reply.body, R"({"kind":"notARepo","message":"This folder is not a Git repository.","raw":"","files":[]})");
}

}  // namespace
}  // namespace qz::lib
