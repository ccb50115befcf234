// The template catalogue and the implementation guides through the shell
// bridge: the catalogue read from the resource folder on every call, a guide
// saved, loaded and replaced against a real main database.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "agents/app_state.hpp"
#include "lib/bridge_call_fixture.hpp"
#include "scaffold/scaffold_service.hpp"
#include "storage/database.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::lib {
namespace {

using ::testing::MatchesRegex;
using ::testing::StartsWith;

class ScaffoldBridgeTest : public qz::testing::MainDatabaseBridgeFixture {
 protected:
  // What the scaffold's descriptor manages at start-up.
  void SetUp() override {
    MainDatabaseBridgeFixture::SetUp();
    app_.state().manage(std::make_shared<scaffold::ScaffoldService>(*state_->database));
  }
  qz::testing::ScopedEnv resources_{"QUILLARBOR_RESOURCE_DIR", (root_.path() / "resources").string()};
};

TEST_F(ScaffoldBridgeTest, TheCatalogueIsReadOnEveryCall) {
  EXPECT_THAT(call("list_templates", "{}").body, StartsWith(R"("Failed to read templates.json: No such file)"));
  qz::testing::write_text_file(root_.path() / "resources" / "templates.json",
                               R"({"version":1,"updated_at":"","templates":[]})");
  EXPECT_EQ(call("list_templates", "{}").body, "[]");
}

TEST_F(ScaffoldBridgeTest, AGuideIsSavedLoadedAndReplaced) {
  const auto first = call("save_guide", R"({"projectPath":"/p","dataJson":"{\"steps\":[]}"})");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_THAT(first.body, MatchesRegex(R"("guide-[0-9]+")"));
  EXPECT_EQ(call("load_guide", R"({"projectPath":"/p"})").body,
            R"({"id":)" + first.body + R"(,"dataJson":"{\"steps\":[]}"})");
  // A later millisecond: a save in the same one may reuse the id it frees.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(call("save_guide", R"({"projectPath":"/p","dataJson":"2"})").status, 200);
  EXPECT_EQ(call("update_guide_data", R"({"guideId":)" + first.body + R"(,"dataJson":"3"})").body,
            R"("Failed to update guide: Guide not found: )" + first.body.substr(1));
  EXPECT_EQ(call("delete_guides_for_project_cmd", R"({"projectPath":"/p"})").body, "null");
  EXPECT_EQ(call("load_guide", R"({"projectPath":"/p"})").body, "null");
}

// Without a way to ask the person at the machine, nothing is installed.
TEST_F(ScaffoldBridgeTest, PrerequisitesAreCheckedAndInstallsWaitForAConfirmation) {
  EXPECT_EQ(call("check_template_prerequisites", R"({"checks":[{"command":"sh","label":"Shell"},)"
                                                 R"({"command":"no-such-tool-here","label":"X","required":false}]})")
                .body,
            R"([{"command":"sh","label":"Shell","found":true,"required":true},)"
            R"({"command":"no-such-tool-here","label":"X","found":false,"required":false}])");
  EXPECT_EQ(call("install_prerequisite", R"({"command":"touch installed"})").body,
            R"("Install not confirmed: touch installed")");
}

}  // namespace
}  // namespace qz::lib
