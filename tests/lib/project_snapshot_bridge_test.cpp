// gather_project_snapshot through the shell bridge on a temporary repository
// holding links that lead out of it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bridge_call_fixture.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "preview/preview_state.hpp"
#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::lib::project_snapshot_bridge_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Gives each test a bridge whose application state holds a PreviewState the test also keeps, so
// console entries can be put in place directly before the command reads them.
class ProjectSnapshotBridgeTest : public qz::testing::BridgeCallFixture {
 protected:
  void SetUp() override {
    BridgeCallFixture::SetUp();
    // Shares the one object rather than a second instance: what the test appends to preview_ is
    // what the command finds in the state.
    app_.state().manage(preview_);
  }

  // The snapshot text the command answers (a JSON string holding JSON).
  json::Value snapshot(const std::string& project) {
    // The path goes into the JSON unescaped, so it must hold no quote or backslash.
    auto reply = call("gather_project_snapshot", R"({"projectPath":")" + project + R"("})");
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto outer = json::parse(reply.body);
    EXPECT_TRUE(outer.has_value() && outer->as_string() != nullptr) << reply.body;
    auto inner = json::parse(*outer->as_string());
    EXPECT_TRUE(inner.has_value()) << reply.body;
    return std::move(*inner);
  }

  std::shared_ptr<preview::PreviewState> preview_ = std::make_shared<preview::PreviewState>();
};

TEST_F(ProjectSnapshotBridgeTest, ChangesRoutesPackagesAndKeyFilesWithoutFollowingLinks) {
  qz::testing::GitRepo repo;
  qz::testing::ScopedTempDir outside;
  qz::testing::write_text_file(outside.path() / "secret.ts", "TOP SECRET\n");
  fs::create_directories(outside.path() / "app");
  // If the link to this folder were followed, this file would show up as a route,
  // linked/app/page.tsx.
  qz::testing::write_text_file(outside.path() / "app" / "page.tsx", "x");

  repo.commit_file("a.ts", "one\n", "first");
  // One line kept and one added: the snapshot must report 1 insertion and 0 deletions.
  repo.write("a.ts", "one\ntwo\n");
  // Here dependencies is an array, not an object, so its "x" must not be listed; only the
  // devDependencies entry yields a name, marked "(dev)".
  repo.write("package.json", R"({"dependencies":["x"],"devDependencies":{"vitest":"1"}})");
  repo.write("app/page.tsx", "export default 1;\n");
  repo.write("build/page.tsx", "b");
  repo.write("node_modules/m/page.tsx", "m");
  fs::create_symlink(outside.path() / "secret.ts", repo.path() / "leak.ts");
  fs::create_symlink(outside.path(), repo.path() / "linked");
  repo.git("add -A");
  // With everything committed the working tree is clean, so a.ts can be reported as modified only
  // by comparing commits.
  repo.git("commit -q -m second");
  // Level "warn" must land in consoleWarnings and leave consoleErrors empty.
  preview_->console_entries.lock()->append({{.level = "warn", .ts = "t", .msg = "careful", .url = "u"}});

  const json::Value result = snapshot(repo.path().string());
  const std::string text = json::to_string(result);
  EXPECT_THAT(text, HasSubstr(R"({"path":"a.ts","status":"modified","insertions":1,"deletions":0})"));
  EXPECT_THAT(text, HasSubstr(R"("packageJsonDeps":["(dev) vitest"])"));
  // The closing bracket is part of the match, so a third route, from node_modules or through the
  // link, would fail it. A folder named build is still searched.
  EXPECT_THAT(text, HasSubstr(R"("routeList":["app/page.tsx","build/page.tsx"])"));
  EXPECT_THAT(text, HasSubstr(R"("checkResults":[],"consoleErrors":[],)"
                              R"("consoleWarnings":[{"level":"warn","ts":"t","msg":"careful","url":"u"}])"));
  // The file ends in a newline, the reported content does not.
  EXPECT_THAT(text, HasSubstr(R"({"path":"a.ts","content":"one\ntwo"})"));
  // The name leak.ts may appear in the tree; the text behind the link may not appear anywhere.
  EXPECT_THAT(text, Not(HasSubstr("TOP SECRET")));
  // Neither the linked folder nor node_modules is entered.
  EXPECT_THAT(text, HasSubstr(R"("fileTree":"a.ts\napp\napp/page.tsx\nbuild\nbuild/page.tsx\nleak.ts\nlinked\npackage.json")"));
}

TEST_F(ProjectSnapshotBridgeTest, AMissingProjectGivesEmptyListsAndNullContents) {
  const std::string text = json::to_string(snapshot("/nonexistent/project"));
  // Compares the whole answer: a missing folder is still a 200, checked in snapshot(), with
  // fileContents null where the other members are empty.
  EXPECT_EQ(text, R"({"filesChanged":[],"newFiles":[],"deletedFiles":[],"fileTree":"","packageJsonDeps":[],)"
                  R"("routeList":[],"checkResults":[],"consoleErrors":[],"consoleWarnings":[],"fileContents":null})");
}

}  // namespace
}  // namespace qz::lib::project_snapshot_bridge_test
