// The supervised integration capability as every command that takes it reads
// it, through the bridge of a running core: a capability object with a key
// beyond its six is refused before the command's body runs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/parse.hpp"
#include "lib/app_process.hpp"
#include "support/sanitizer_build.hpp"

namespace qz::lib::testing {
namespace {

constexpr const char* kCapability =
    R"("integrationCapability":{"runId":"r-none","expectedRevision":1,"sessionId":"s1","projectPath":"/p",)"
    R"("worktreePath":"/p/wt","sourceBranch":"topic","extra":1})";

// Catches a capability decoder that skips unknown keys: the body would run
// and refuse the unknown receipt instead.
TEST(IntegrationCapabilityBridgeTest, ASeventhKeyIsRefusedByEveryCommandThatTakesIt) {
  struct Case {
    const char* command;
    std::string other_arguments;  // the command's other arguments, valid
  };
  const std::string merge = R"("projectPath":"/p","sourceBranch":"topic","sourceTip":"abc","expectedBaseBranch":"main",)"
                            R"("expectedBaseHead":"def")";
  const std::string resolution = R"("worktreePath":"/p/wt","expectedSourceBranch":"topic","expectedSourceHead":"abc",)"
                                 R"("baseBranch":"main","expectedBaseHead":"def")";
  const std::vector<Case> cases = {
      {"send_message", R"("sessionId":"s1","prompt":"Go on.")"},
      {"reconcile_session_cleanup",
       R"("sessionId":"s1","expectedProjectPath":"/p","expectedWorktreePath":"/p/wt","expectedBranch":"topic",)"
       R"("expectedBaseTreeSha":"abc","expectedSourceTip":"abc","expectedBaseBranch":"main")"},
      {"merge_handover_guarded", merge},
      {"reconcile_handover_merge", merge},
      {"prepare_merge_resolution", resolution},
      {"finalize_merge_resolution", resolution + R"(,"expectedResolutionTreeSha":"abc","message":"Merge main")"},
      {"finalize_source_repair", resolution + R"(,"expectedResolutionTreeSha":"abc","message":"Repair")"},
      {"commit_handover_checkpoint",
       R"("worktreePath":"/p/wt","expectedBranch":"topic","expectedHeadSha":"abc","expectedIndexTreeSha":"abc",)"
       R"("expectedWorktreeTreeSha":"abc","message":"checkpoint")"},
      {"delete_integrated_branch_guarded",
       R"("projectPath":"/p","sourceBranch":"topic","expectedSourceTip":"abc","baseBranch":"main")"},
  };
  AppSandbox sandbox;
  AppProcess app(sandbox, {});
  const auto bridge = app.wait_for_bridge(std::chrono::seconds(15) * qz::testing::kSanitizerTimeScale);
  ASSERT_TRUE(bridge.has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const auto reply = AppProcess::invoke(*bridge, c.command, "{" + c.other_arguments + "," + kCapability + "}",
                                          10 * qz::testing::kSanitizerTimeScale);
    EXPECT_NE(reply.status, 200);
    const auto text = json::parse(reply.body);
    ASSERT_TRUE(text.has_value() && text->as_string() != nullptr) << reply.body;
    EXPECT_EQ(*text->as_string(), std::string("invalid args `integrationCapability` for command `") + c.command +
                                      "`: unknown field `extra`, expected one of `runId`, `expectedRevision`, "
                                      "`sessionId`, `projectPath`, `worktreePath`, `sourceBranch`");
  }
}

}  // namespace
}  // namespace qz::lib::testing
